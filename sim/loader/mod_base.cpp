/*
 * Defines the mod base class's constructor, destructor and tab registration, which appends to the
 * list the GUI draws.
 */
#include "sim/loader/mod_base.h"

namespace sim::loader {

ModBase::ModBase() = default;
ModBase::~ModBase() = default;

void ModBase::register_tab(std::u16string_view name, TabCallback callback) {
  tabs_.push_back(Tab{std::u16string(name), callback});
}

} // namespace sim::loader
