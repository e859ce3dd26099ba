/*
 * Reads one `fields` entry, a YAML mapping, into a FieldAction. read_field_action first checks the
 * entry's text keys: at most one of this engine's action keys may appear, and every other key must
 * be allowed for that action or belong to a known foreign action found in the same entry. It then
 * keeps only the allowed keys, in document order, and hands them to an EntryReader. read_kind uses
 * the action key to choose the variant alternative and fill its members. from_value is the same
 * read with an empty path, returning only the error's text.
 */
#include "kiv/deid/field_action.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kiv/deid/common.hpp"
#include "kiv/deid/yaml_read.hpp"
#include "kiv/util/float_text.hpp"

namespace kiv::deid {
namespace {

// A linear search, since every list it is given is short.
bool contains(std::span<const std::string_view> list, std::string_view key) {
  return std::ranges::find(list, key) != list.end();
}

// The twelve keys a misspelt entry key is compared with.
std::span<const std::string_view> suggestion_candidates() {
  // Built on the first call and kept for the life of the program, so later calls only return the
  // span.
  static const std::vector<std::string_view> candidates = [] {
    std::vector<std::string_view> c(FIELD_ACTION_KEYS.begin(), FIELD_ACTION_KEYS.end());
    for (const ForeignAction& a : KNOWN_FOREIGN_ACTION_KEYS) c.push_back(a.key);
    return c;
  }();
  return candidates;
}

// `replace-with`: text as is, numbers as their decimal text, any sequence as
// the empty text.
YamlResult<std::string> read_replace_with(const YamlValue& value, const std::string& path) {
  // Text is checked first, so a quoted number stays exactly as written.
  if (const std::string* s = value.as_string()) return *s;
  // For example, 42 becomes "42".
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) return fmt::format("{}", *i);
  // Past the int64 range an integer is read as a float, like any number.
  if (const auto* u = std::get_if<std::uint64_t>(&value.data))
    return util::float_text(static_cast<double>(*u));
  if (const double* d = std::get_if<double>(&value.data)) return util::float_text(*d);
  // Any sequence, whatever it holds, becomes the empty text.
  if (value.as_sequence()) return std::string();
  // Anything else, such as a mapping, fails the entry.
  return std::unexpected(
      value_error(value, path, "data did not match any variant of untagged enum StringOrArray"));
}

// The entry's allowed keys with their values, in document order.
using Subset = std::vector<std::pair<std::string_view, const YamlValue*>>;

// Reads the members of one entry kind from the entry's allowed keys.
class EntryReader {
 public:
  // Keeps references only, so the subset and the path must outlive the reader, as they do in
  // read_field_action.
  EntryReader(const Subset& subset, const std::string& path) : subset_(subset), path_(path) {}

  template <class Read>
  auto optional(std::string_view key, Read read) {
    // An absent key reaches read_optional as a null pointer, with the path extended by the key.
    return read_optional(find(key), child_path(path_, key), read);
  }

  // The action key: present, since it chose the entry kind.
  template <class Read>
  auto required(std::string_view key, Read read) {
    // A default YamlValue stands in if the key is missing, so the reader reports against it
    // instead of dereferencing null.
    static const YamlValue kNull;
    const YamlValue* v = find(key);
    return read(v ? *v : kNull, child_path(path_, key));
  }

  YamlResult<FieldSelector> selector() {
    FieldSelector s;
    s.name = KIV_TRY(optional("name", read_string));
    s.regex = KIV_TRY(optional("regex", read_string));
    return s;
  }

  YamlResult<DateShiftOptions> date_shift() {
    DateShiftOptions o;
    o.date_increment_override = KIV_TRY(optional("date-increment-override", read_number));
    o.jitter_date = KIV_TRY(optional("jitter-date", read_bool));
    o.jitter_unit = KIV_TRY(optional("jitter-unit", read_jitter_unit));
    o.jitter_range = KIV_TRY(optional("jitter-range", read_number));
    o.datetime_min = KIV_TRY(optional("datetime-min", read_string));
    o.datetime_max = KIV_TRY(optional("datetime-max", read_string));
    return o;
  }

 private:
  // The first pair with the key wins if the subset holds the same key twice.
  const YamlValue* find(std::string_view key) const {
    for (const auto& [k, v] : subset_)
      if (k == key) return v;
    return nullptr;
  }

  const Subset& subset_;
  const std::string& path_;
};

YamlResult<FieldAction> read_kind(std::string_view action, EntryReader& r,
                                  std::vector<std::string> foreign) {
  // The selector is read before the kind is known, because every alternative carries one.
  FieldSelector selector = KIV_TRY(r.selector());
  // Every kind carries the selector and the other tools' keys.
  auto finish = [&](auto a) -> YamlResult<FieldAction> {
    a.selector = std::move(selector);
    a.foreign_keys = std::move(foreign);
    return FieldAction{std::move(a)};
  };
  // With no action key, only name and regex were allowed, so an allowlist entry can hold nothing
  // more.
  if (action.empty()) return finish(AllowlistEntry{});
  if (action == "remove") {
    RemoveAction a;
    a.remove = KIV_TRY(r.required("remove", read_bool));
    return finish(std::move(a));
  }
  if (action == "keep") {
    KeepAction a;
    a.keep = KIV_TRY(r.required("keep", read_bool));
    return finish(std::move(a));
  }
  if (action == "replace-with") {
    ReplaceWithAction a;
    a.replace_with = KIV_TRY(r.required("replace-with", read_replace_with));
    a.replace_with_insert = KIV_TRY(r.optional("replace-with-insert", read_bool));
    return finish(std::move(a));
  }
  if (action == "increment-date") {
    IncrementDateAction a;
    a.increment_date = KIV_TRY(r.required("increment-date", read_bool));
    a.date_format = KIV_TRY(r.optional("date-format", read_string));
    // Assigns only the DateShiftOptions base, leaving the selector, the switch and the format as
    // already set.
    static_cast<DateShiftOptions&>(a) = KIV_TRY(r.date_shift());
    return finish(std::move(a));
  }
  if (action == "increment-datetime") {
    IncrementDatetimeAction a;
    a.increment_datetime = KIV_TRY(r.required("increment-datetime", read_bool));
    a.datetime_format = KIV_TRY(r.optional("datetime-format", read_string));
    static_cast<DateShiftOptions&>(a) = KIV_TRY(r.date_shift());
    return finish(std::move(a));
  }
  if (action == "hash") {
    HashAction a;
    a.hash = KIV_TRY(r.required("hash", read_bool));
    return finish(std::move(a));
  }
  if (action == "hashuid") {
    HashUidAction a;
    a.hashuid = KIV_TRY(r.required("hashuid", read_bool));
    return finish(std::move(a));
  }
  // The action comes from FIELD_ACTION_KEYS and the seven other keys are handled above, so only
  // "jitter" reaches this point.
  JitterAction a;
  a.jitter = KIV_TRY(r.required("jitter", read_bool));
  a.jitter_type = KIV_TRY(r.optional("jitter-type", read_jitter_type));
  a.jitter_range = KIV_TRY(r.optional("jitter-range", read_number));
  a.jitter_min = KIV_TRY(r.optional("jitter-min", read_number));
  a.jitter_max = KIV_TRY(r.optional("jitter-max", read_number));
  return finish(std::move(a));
}

}  // namespace

const FieldSelector& FieldAction::selector() const {
  // Every alternative has a `selector` member, which lets one generic lambda serve all nine.
  return std::visit([](const auto& a) -> const FieldSelector& { return a.selector; }, kind);
}

const std::vector<std::string>& FieldAction::foreign_keys() const {
  return std::visit([](const auto& a) -> const std::vector<std::string>& { return a.foreign_keys; },
                    kind);
}

Result<FieldAction> FieldAction::from_value(const YamlValue& value) {
  auto action = read_field_action(value, {});
  // Only the message text is kept; its position is dropped.
  if (!action) return fail(action.error().text());
  return std::move(*action);
}

YamlResult<FieldAction> read_field_action(const YamlValue& value, const std::string& path) {
  const YamlValue::Mapping* mapping = value.as_mapping();
  if (!mapping)
    return std::unexpected(value_error(value, path, "field entry must be a YAML mapping"));

  // Keys that are not texts take no part in anything below.
  std::vector<std::pair<std::string_view, const YamlValue*>> keys;
  // The key node's address is kept so that an unknown-key error points at the key itself.
  for (const auto& [k, v] : *mapping)
    if (const std::string* s = k.as_string()) keys.emplace_back(*s, &k);
  auto has_key = [&](std::string_view key) {
    return std::ranges::any_of(keys, [&](const auto& k) { return k.first == key; });
  };

  std::vector<std::string_view> present;
  // Found keys are listed in FIELD_ACTION_KEYS order, not document order; an entry with both hash
  // and remove reports "remove, hash".
  for (std::string_view a : FIELD_ACTION_KEYS)
    if (has_key(a)) present.push_back(a);
  if (present.size() > 1)
    return std::unexpected(value_error(
        value, path,
        fmt::format("multiple action keys present ({}) — exactly one action is allowed per field "
                    "entry",
                    fmt::join(present, ", "))));
  const std::string_view action = present.empty() ? std::string_view() : present[0];

  std::vector<std::string_view> allowed = {"name", "regex"};
  if (!action.empty()) {
    allowed.push_back(action);
    // For jitter this adds jitter-type, jitter-range, jitter-min and jitter-max.
    for (const ActionOption& o : ACTION_OPTIONS)
      if (o.action == action) allowed.push_back(o.key);
  }

  std::vector<std::pair<std::string_view, const YamlValue*>> unknown;
  for (const auto& k : keys)
    if (!contains(allowed, k.first)) unknown.push_back(k);

  // Another tool's documented action brings its own option keys along.
  std::vector<std::string_view> tolerated;
  // A foreign action's options are tolerated only when that action's own key is in the entry:
  // "secret-key" alone fails, but next to "encrypt" it is carried along.
  for (const ForeignAction& foreign : KNOWN_FOREIGN_ACTION_KEYS) {
    if (std::ranges::none_of(unknown, [&](const auto& k) { return k.first == foreign.key; }))
      continue;
    tolerated.push_back(foreign.key);
    tolerated.insert(tolerated.end(), foreign.options.begin(), foreign.options.end());
  }

  std::vector<std::string> foreign_keys;
  // Keys are checked in document order, so the first key that is not tolerated decides the error.
  for (const auto& [key, key_value] : unknown) {
    if (!contains(tolerated, key)) {
      if (auto suggestion = closest_key(key, suggestion_candidates()))
        return std::unexpected(value_error(
            *key_value, path,
            fmt::format("unknown key '{}' — did you mean '{}'?", key, *suggestion)));
      return std::unexpected(value_error(
          *key_value, path,
          fmt::format("unknown key '{}' — not one of this engine's action keys, or a documented "
                      "cross-tool action",
                      key)));
    }
    // Tolerated keys, options included, are kept as owned strings in document order.
    foreign_keys.emplace_back(key);
  }

  // Only the allowed keys are read into the entry (document order kept).
  Subset subset;
  // This time the value nodes are stored, not the keys, because the readers need the values.
  for (const auto& [k, v] : *mapping)
    if (const std::string* s = k.as_string(); s && contains(allowed, *s))
      subset.emplace_back(*s, &v);
  EntryReader reader(subset, path);
  // The subset and the path outlive the reader, which is used only inside this call.
  return read_kind(action, reader, std::move(foreign_keys));
}

}  // namespace kiv::deid
