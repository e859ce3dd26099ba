// A profile from any text: loaded, then validated; a failure's message is
// built as a caller would show it.
#include "fuzz_common.hpp"
#include "kiv/deid/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  auto profile = deid::DeidProfile::from_yaml(fuzz::as_text(data, size));
  if (!profile) {
    fuzz::touch(profile.error().to_string());
    return 0;
  }
  const deid::ValidationReport report = profile->validate();
  for (const std::string& w : report.warnings) fuzz::touch(w);
  for (const std::string& e : report.errors) fuzz::touch(e);
  return 0;
}
