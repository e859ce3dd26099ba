// The metadata conversions the module function and the Context share.
#pragma once

#include <string_view>

#include <nanobind/nanobind.h>

#include "kiv/header/parse_header.hpp"
#include "kiv/meta/kiv_meta.hpp"

namespace kiv::py {

namespace nb = nanobind;

// A header dict as a map of the keywords get_kiv_meta reads; argument errors
// name `function` and `name`.
header::HeaderMap kiv_meta_header_arg(nb::handle header, std::string_view function, std::string_view name);

// A str -> str dict.
nb::dict meta_dict(const meta::MetaMap& meta);

}  // namespace kiv::py
