/*
 * Turns one header's fields into the flat platform metadata map. get_kiv_meta reads text values
 * through get_string and splits names with parse_person_name. It gets session and acquisition
 * instants from a Timestamps object, which calls get_timestamp at most once per prefix.
 * get_timestamp builds a DICOM date-time text from date, time, UID and zone fields and hands it to
 * parse_dicom_datetime. Age comes from PatientAge, or else from the birth date to the acquisition
 * instant. Each output key is filled through a fixed chain of fallbacks, and a key with no usable
 * source is left out.
 */
#include "kiv/meta/kiv_meta.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "kiv/meta/number_text.hpp"
#include "kiv/meta/unicode_text.hpp"
#include "kiv/util/float_text.hpp"
#include "kiv/util/regex.hpp"
#include "kiv/util/strftime.hpp"
#include "kiv/util/text.hpp"

namespace kiv::meta {
namespace {

using util::OffsetDateTime;

const util::Regex& AGE_RE() {
  // Digits go in "value" and an optional unit letter in "scale": "045Y" gives "045" and "Y". With
  // no letter, get_session_age counts years.
  static const util::Regex re = util::Regex::compile_fixed(R"((?P<value>[0-9]+)(?P<scale>[dwmyDWMY])?)");
  return re;
}

const util::Regex& UID_TIMESTAMP_RE() {
  // Matches dotted numeric components where one component starts with 19 or 20 and has at least 14
  // digits. In "1.2.3.20200131140509123.4" the "timestamp" group is "20200131140509123", and
  // get_timestamp keeps its first 14 characters.
  static const util::Regex re =
      util::Regex::compile_fixed(R"(\d+(\.\d+)*\.(?P<timestamp>(19|20)\d{12,})(\.\d+)*)");
  return re;
}

// A date-time text that already ends in its own UTC offset.
const util::Regex& OFFSET_SUFFIX_RE() {
  // Only four bare digits count, so a text ending in "+05:00" is not seen as carrying its own
  // offset.
  static const util::Regex re = util::Regex::compile_fixed(R"([+-]\d{4}$)");
  return re;
}

// parse_dicom_datetime tries these in order, and the first that parses and converts wins. A DT
// text may stop after the day, the hour or the minute.
constexpr std::array<std::string_view, 5> kDateTimeFormats = {
    "%Y%m%d%H%M%S", "%Y%m%d%H%M%S%.f", "%Y%m%d%H%M", "%Y%m%d%H", "%Y%m%d"};
constexpr std::array<std::string_view, 1> kDateFormats = {"%Y%m%d"};
// A TM text may stop after the hour or the minute; the result is a time of day only.
constexpr std::array<std::string_view, 4> kTimeFormats = {"%H", "%H%M", "%H%M%S", "%H%M%S%.f"};


// The session and acquisition timestamps both draw on the three prefixes;
// each is resolved once, when first needed.
class Timestamps {
 public:
  // Keeps a reference, so the header must outlive this object.
  explicit Timestamps(const FieldAccess& header) : header_(header) {}

  // The session time prefers the study, then the series, then the acquisition; the acquisition
  // time uses the reverse order.
  std::optional<OffsetDateTime> session() { return first({kStudy, kSeries, kAcquisition}); }
  std::optional<OffsetDateTime> acquisition() { return first({kAcquisition, kSeries, kStudy}); }

 private:
  enum Prefix { kStudy, kSeries, kAcquisition };

  // The outer optional in resolved_ records that the prefix was looked up, and the inner one holds
  // its result. A missing timestamp is therefore remembered too, and get_timestamp runs at most
  // once per prefix. kNames is indexed by the enum, so it must keep the enum's order.
  const std::optional<OffsetDateTime>& of(Prefix p) {
    static constexpr std::string_view kNames[] = {"Study", "Series", "Acquisition"};
    if (!resolved_[p]) resolved_[p] = get_timestamp(header_, kNames[p]);
    return *resolved_[p];
  }
  // Returns the first prefix in `order` that has a timestamp, or nothing when none has one.
  std::optional<OffsetDateTime> first(std::array<Prefix, 3> order) {
    for (Prefix p : order)
      if (const auto& t = of(p)) return t;
    return std::nullopt;
  }

  const FieldAccess& header_;
  // Indexed by Prefix; each entry stays empty until of() first asks for that prefix.
  std::array<std::optional<std::optional<OffsetDateTime>>, 3> resolved_;
};

// An unsigned value above the int64 maximum gives nothing rather than wrapping. A text goes
// through parse_int64, so "+4" counts but " 4" does not. Values of any other kind give nothing.
std::optional<std::int64_t> series_number(const FieldAccess& header) {
  auto field = header.get_field("SeriesNumber");
  if (!field) return std::nullopt;
  if (field->is_number_unsigned()) {
    const auto v = field->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (field->is_number_integer()) return field->get<std::int64_t>();
  if (field->is_string()) return parse_int64(field->get_ref<const std::string&>());
  return std::nullopt;
}

// Any JSON number is read as a double. A text goes through parse_float_literal, which also takes
// "inf" and "nan".
std::optional<double> patient_weight(const FieldAccess& header) {
  auto field = header.get_field("PatientWeight");
  if (!field) return std::nullopt;
  if (field->is_number()) return field->get<double>();
  if (field->is_string()) return parse_float_literal(field->get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

// For an array, the first element that is a string is returned, even if it is empty; later strings
// are ignored.
std::optional<std::string> get_string(const FieldAccess& header, std::string_view key) {
  auto field = header.get_field(key);
  if (!field) return std::nullopt;
  if (field->is_string()) return std::move(field->get_ref<std::string&>());
  if (field->is_array())
    for (JsonValue& item : *field)
      if (item.is_string()) return std::move(item.get_ref<std::string&>());
  return std::nullopt;
}

// A missing key, or a value that is neither text nor array, gives an empty list. Elements of an
// array that are not strings are dropped.
std::vector<std::string> get_strings(const FieldAccess& header, std::string_view key) {
  std::vector<std::string> out;
  auto field = header.get_field(key);
  if (!field) return out;
  if (field->is_string()) {
    out.push_back(std::move(field->get_ref<std::string&>()));
  } else if (field->is_array()) {
    for (JsonValue& item : *field)
      if (item.is_string()) out.push_back(std::move(item.get_ref<std::string&>()));
  }
  return out;
}

// With a caret, "DOE^JOHN^A" gives last "DOE" and first "JOHN". A part left blank after trimming
// stays absent, so "^JOHN" has no last name. Without a caret, the text splits at its last space:
// "Mary Ann Smith" gives first "Mary Ann" and last "Smith". In that form the parts are kept even
// when trimming leaves them empty.
PersonName parse_person_name(std::string_view text) {
  auto present = [](std::string_view part) -> std::optional<std::string> {
    part = trim_unicode_space(part);
    if (part.empty()) return std::nullopt;
    return std::string(part);
  };
  PersonName out;
  if (text.find('^') != std::string_view::npos) {
    // Family name first, then the given name; the rest is ignored.
    const std::size_t first_caret = text.find('^');
    out.last_name = present(text.substr(0, first_caret));
    std::string_view rest = text.substr(first_caret + 1);
    // find returns npos when there is no second caret, and substr then keeps the whole rest.
    out.first_name = present(rest.substr(0, rest.find('^')));
  } else if (const std::size_t space = text.rfind(' '); space != std::string_view::npos) {
    out.first_name = std::string(trim_unicode_space(text.substr(0, space)));
    out.last_name = std::string(trim_unicode_space(text.substr(space + 1)));
  } else {
    out.last_name = std::string(trim_unicode_space(text));
  }
  return out;
}

std::optional<OffsetDateTime> parse_dicom_datetime(std::string_view text, std::string_view vr) {
  std::int64_t offset = 0;
  // Only a sign at the fifth character from the end counts. The suffix is removed even when the
  // four characters after the sign are not all digits, and the offset then stays 0.
  if (text.size() > 5 && (text[text.size() - 5] == '+' || text[text.size() - 5] == '-')) {
    const std::string_view suffix = text.substr(text.size() - 5);
    text.remove_suffix(5);
    if (util::is_ascii_digit(suffix[1]) && util::is_ascii_digit(suffix[2]) && util::is_ascii_digit(suffix[3]) &&
        util::is_ascii_digit(suffix[4])) {
      const int hours = (suffix[1] - '0') * 10 + (suffix[2] - '0');
      const int minutes = (suffix[3] - '0') * 10 + (suffix[4] - '0');
      // "+0530" gives 5·3600 + 30·60 = 19800 seconds, and "-0530" gives -19800.
      offset = (hours * util::kSecondsPerHour + minutes * util::kSecondsPerMinute) * (suffix[0] == '-' ? -1 : 1);
      // Nonsense such as +9900 reads as UTC rather than failing.
      if (offset <= -util::kSecondsPerDay || offset >= util::kSecondsPerDay) offset = 0;
    }
  }
  // Any vr other than DT or TM, DA included, uses the date-only format.
  const bool time_only = vr == "TM";
  std::span<const std::string_view> formats = kDateFormats;
  if (vr == "DT") formats = kDateTimeFormats;
  else if (time_only) formats = kTimeFormats;
  for (std::string_view format : formats) {
    auto fields = util::try_parse(text, format);
    if (!fields) continue;
    std::optional<util::DateTime> local;
    if (time_only) {
      // A time of day is given the default Date so that it can become a DateTime.
      if (auto time = fields->to_time(util::TimeFields::Optional)) local = util::DateTime(util::Date(), *time);
    } else if (auto value = fields->to_datetime(util::TimeFields::Optional)) {
      local = *value;
    }
    if (!local) continue;
    // A wall time that cannot be placed at this offset moves on to the next format instead of
    // ending the search.
    if (auto out = OffsetDateTime::from_local(*local, *util::FixedOffset::east(offset))) return out;
  }
  return std::nullopt;
}

std::optional<OffsetDateTime> get_timestamp(const FieldAccess& header, std::string_view prefix) {
  struct Keywords {
    std::string_view prefix, date, time, uid;
  };
  static constexpr Keywords kKeywords[] = {
      {"Study", "StudyDate", "StudyTime", "StudyInstanceUID"},
      {"Series", "SeriesDate", "SeriesTime", "SeriesInstanceUID"},
      {"Acquisition", "AcquisitionDate", "AcquisitionTime", ""},
  };
  const Keywords* keywords = nullptr;
  for (const Keywords& k : kKeywords)
    if (k.prefix == prefix) keywords = &k;
  // An unknown prefix gives nothing.
  if (!keywords) return std::nullopt;
  // Only the acquisition row has an empty UID keyword. That row alone tries AcquisitionDateTime,
  // and it alone has no UID fallback.
  const bool acquisition = keywords->uid.empty();

  std::string candidate;
  if (acquisition) {
    if (auto dt = get_string(header, "AcquisitionDateTime")) candidate = std::move(*dt);
  }
  // Also reached when AcquisitionDateTime is present but empty. A time without a date is never
  // used. Date "20200131" and time "140509" join to "20200131140509".
  if (candidate.empty()) {
    if (auto date = get_string(header, keywords->date)) {
      candidate = std::move(*date);
      if (auto time = get_string(header, keywords->time)) candidate += *time;
    }
    // Runs only when neither a date-time nor a date gave any text.
    if (candidate.empty() && !acquisition) {
      // Many scanners put the time of the study or series into its UID.
      if (auto uid = get_string(header, keywords->uid))
        if (auto m = UID_TIMESTAMP_RE().find(*uid))
          candidate = std::string(first_chars(*m->group("timestamp"), 14));
    }
  }
  if (candidate.empty()) return std::nullopt;

  // A TimezoneOffsetFromUTC of "-0500" is appended as it is, and "0500" becomes "+0500". A
  // candidate that already ends in an offset keeps its own.
  if (!OFFSET_SUFFIX_RE().search(candidate)) {
    if (auto tz = get_string(header, "TimezoneOffsetFromUTC")) {
      if (!tz->starts_with('+') && !tz->starts_with('-')) candidate += '+';
      candidate += *tz;
    }
  }
  // Parsed as DT even when the text came from a UID, whose 14 digits match the first DT format.
  return parse_dicom_datetime(candidate, "DT");
}

// PatientAge wins whenever the pattern matches it; the birth date counts only when it does not.
std::optional<std::int64_t> get_session_age(const FieldAccess& header,
                                            const std::optional<OffsetDateTime>& acquisition) {
  if (auto age = get_string(header, "PatientAge")) {
    if (auto m = AGE_RE().find(*age)) {
      auto value = parse_int64(*m->group("value"));
      // A value too large for int64 gives nothing, and the birth date is not tried in that case.
      if (!value) return std::nullopt;
      // Years of 365.25 days, months of 30.
      constexpr double kDay = util::kSecondsPerDay;
      // With no scale letter, or with 'y', the unit is years.
      double unit = 365.25 * kDay;
      if (auto scale = m->group("scale")) {
        // OR with 0x20 lowers an ASCII letter, so "3M" and "3m" both give 3 × 30 × 86400 = 7776000
        // seconds. "045Y" gives 45 × 31557600 = 1420092000 seconds.
        switch ((*scale)[0] | 0x20) {
          case 'd': unit = kDay; break;
          case 'w': unit = 7 * kDay; break;
          case 'm': unit = 30 * kDay; break;
          default: break;
        }
      }
      const double seconds = static_cast<double>(*value) * unit;
      // 2^63: the first double past the largest int64.
      constexpr double kInt64End = 9223372036854775808.0;
      // An age beyond the int64 range saturates instead of overflowing the cast.
      if (seconds >= kInt64End) return std::numeric_limits<std::int64_t>::max();
      return static_cast<std::int64_t>(seconds);
    }
  }
  // A missing birth date becomes "" and fails to parse. The DT formats include the bare date
  // "%Y%m%d", so a plain birth date parses.
  auto birth = parse_dicom_datetime(get_string(header, "PatientBirthDate").value_or(""), "DT");
  if (!birth || !acquisition) return std::nullopt;
  // An acquisition before the birth gives nothing rather than a negative age.
  if (acquisition->utc() < birth->utc()) return std::nullopt;
  return acquisition->utc().since(birth->utc()).seconds;
}

// "DOE^JOHN" shows as "JOHN DOE", and a name with neither part is skipped. When every name is
// skipped, the result is nothing rather than an empty text.
std::optional<std::string> get_operators_name(const FieldAccess& header) {
  std::string out;
  bool any = false;
  for (const std::string& name : get_strings(header, "OperatorsName")) {
    const PersonName person = parse_person_name(name);
    std::string shown;
    if (person.first_name && person.last_name) shown = fmt::format("{} {}", *person.first_name, *person.last_name);
    else if (person.first_name) shown = *person.first_name;
    else if (person.last_name) shown = *person.last_name;
    else continue;
    if (any) out += ", ";
    out += shown;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

// Uses the wall time at the value's own offset. Hyphens replace colons in the time, so the label
// contains no colons.
std::string timestamp_label(const OffsetDateTime& value) {
  return *util::format(value.local(), "%Y-%m-%dT%H-%M-%S");
}

// One Timestamps object serves every lookup below, so each prefix is resolved once. emplace never
// replaces a value, and each key here is emplaced at most once.
Result<MetaMap> get_kiv_meta(const FieldAccess& header) {
  MetaMap out;
  Timestamps timestamps(header);

  PersonName name;
  if (auto patient = get_string(header, "PatientName")) name = parse_person_name(*patient);
  if (auto id = get_string(header, "PatientID")) out.emplace("subject.label", std::move(*id));
  if (name.first_name) out.emplace("subject.firstname", std::move(*name.first_name));
  if (name.last_name) out.emplace("subject.lastname", std::move(*name.last_name));
  if (auto sex = get_string(header, "PatientSex")) out.emplace("subject.sex", std::move(*sex));

  const auto study_uid = get_string(header, "StudyInstanceUID");
  if (study_uid) out.emplace("session.uid", *study_uid);
  auto description = get_string(header, "StudyDescription");
  // A blank StudyDescription falls through to the session timestamp label, and then to the study
  // UID.
  if (description && !is_blank(*description)) {
    out.emplace("session.label", std::move(*description));
  } else if (auto session = timestamps.session()) {
    out.emplace("session.label", timestamp_label(*session));
  } else if (study_uid) {
    out.emplace("session.label", *study_uid);
  }

  // The age is written as whole seconds in decimal text.
  if (auto age = get_session_age(header, timestamps.acquisition()))
    out.emplace("session.age", fmt::format("{}", *age));
  if (auto weight = patient_weight(header)) out.emplace("session.weight", util::float_text(*weight));
  if (auto operators = get_operators_name(header)) out.emplace("session.operator", std::move(*operators));
  if (auto session = timestamps.session()) out.emplace("session.timestamp", session->to_rfc3339());

  const auto series_uid = get_string(header, "SeriesInstanceUID");
  if (series_uid) out.emplace("acquisition.uid", *series_uid);
  // The base of the acquisition label is SeriesDescription, else ProtocolName, else the
  // acquisition timestamp label, else the series UID. Unlike the study description, an empty or
  // blank text here still counts.
  std::optional<std::string> base = get_string(header, "SeriesDescription");
  if (!base) base = get_string(header, "ProtocolName");
  if (!base) {
    if (auto acquisition = timestamps.acquisition()) base = timestamp_label(*acquisition);
  }
  if (!base) base = series_uid;
  if (base) {
    // With SeriesNumber 4 and base "T1", the label is "4 - T1".
    if (auto number = series_number(header))
      out.emplace("acquisition.label", fmt::format("{} - {}", *number, *base));
    else
      out.emplace("acquisition.label", std::move(*base));
  }
  if (auto acquisition = timestamps.acquisition())
    out.emplace("acquisition.timestamp", acquisition->to_rfc3339());
  return out;
}

}  // namespace kiv::meta
