// The grouping as Python sees it, shared by the module function and the
// Context method.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace kiv::py {

namespace nb = nanobind;

// Groups `pairs` (a sequence of (path str, header dict)) and returns a list of
// DCMGroup objects. Argument errors raise TypeError naming `function` and
// `name`; the grouping itself never fails. Needs register_group_series first.
nb::list group_series_objects(nb::handle pairs, std::span<const std::string> group_by_tags,
                              bool split_localizer, std::string_view function, std::string_view name);

}  // namespace kiv::py
