// What the stand-in graphics cost per frame: the game's scene at 1280 x 720, and an overlay menu's
// draw data rendered by the renderer backend.

#include "mod/host/graphics.h"
#include "sim/graphics/device.h"
#include "sim/graphics/scene.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

namespace sg = sim::graphics;

namespace {

// The argument goes to sample_city as its first parameter (5, then 12); the boxes, camera and 1280
// x 720 target are made once, so each iteration times only draw_scene over the same image.
void BM_DrawScene(benchmark::State& state) {
  sg::Image target(1280, 720);
  sg::Scene scene;
  scene.boxes = sg::sample_city(static_cast<int>(state.range(0)), 1);
  scene.camera = sg::orbit_camera(scene.boxes, 30);
  for (auto _ : state) {
    sg::draw_scene(target, nullptr, scene);
    benchmark::DoNotOptimize(target.pixels.data());
  }
  state.counters["boxes"] = static_cast<double>(scene.boxes.size());
}
BENCHMARK(BM_DrawScene)->Arg(5)->Arg(12)->Unit(benchmark::kMillisecond);

// A menu-sized window of text, check boxes and sliders, as the overlay draws it every frame.
void BM_RenderMenuDrawData(benchmark::State& state) {
  sg::Device* device = nullptr;
  sg::DeviceContext* context = nullptr;
  sg::create_device(sg::DriverType::Hardware, 0, nullptr, 0, sg::SDK_VERSION, &device, nullptr, &context);
  sg::Texture2D* target = nullptr;
  device->createTexture2D(1280, 720, nullptr, &target);
  sg::RenderTargetView* view = nullptr;
  device->createRenderTargetView(target, &view);
  context->setRenderTargets(1, &view, nullptr);

  ImGuiContext* imgui = ImGui::CreateContext();
  // With no ini file name Dear ImGui neither loads nor saves window settings, so runs do not
  // depend on files left by earlier ones.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  rubble::host::initRenderer(reinterpret_cast<rubble::host::GraphicsDevice*>(device),
                             reinterpret_cast<rubble::host::DeviceContext*>(context));
  bool flags[12] = {};
  float values[12] = {};
  auto frame = [&] {
    rubble::host::newRendererFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(200, 100));
    ImGui::SetNextWindowSize(ImVec2(900, 520));
    ImGui::Begin("Menu");
    for (int i = 0; i < 12; ++i) {
      // The labels repeat in every row; the pushed index gives each row's check box and slider
      // their own IDs.
      ImGui::PushID(i);
      ImGui::Text("Setting %d: a line of explanation of what it changes", i);
      ImGui::Checkbox("Enabled", &flags[i]);
      ImGui::SameLine();
      ImGui::SliderFloat("Strength", &values[i], 0, 1);
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
  };
  frame();
  for (auto _ : state) {
    // Building the frame is paused out, so only renderDrawData is timed; the pause and resume
    // themselves add a little to each iteration.
    state.PauseTiming();
    frame();
    state.ResumeTiming();
    rubble::host::renderDrawData(ImGui::GetDrawData());
  }
  // Dear ImGui draws indexed triangle lists, so indices over three gives triangles, e.g. 3000
  // indices are 1000 triangles; the count is of the last frame built.
  state.counters["triangles"] = ImGui::GetDrawData()->TotalIdxCount / 3.0;
  // Teardown runs in reverse of setup: the renderer shuts down while its ImGui context and device
  // still exist, and the targets are unbound before the view is released.
  rubble::host::shutdownRenderer();
  ImGui::DestroyContext(imgui);
  context->setRenderTargets(0, nullptr, nullptr);
  view->Release();
  target->Release();
  context->Release();
  device->Release();
}
BENCHMARK(BM_RenderMenuDrawData)->Unit(benchmark::kMillisecond);

} // namespace
