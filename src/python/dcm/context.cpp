// Context: the settings object. Setting methods change the object itself
// and return it, building the new settings on a copy that is swapped in only
// when everything converted. Reading methods hold shared access for the call
// and setting methods exclusive access, so that Python code run in between
// (an __index__, an iterator, a signal handler) cannot change the settings
// under a call that is using them: it gets a RuntimeError instead. It
// pickles as a new Context and a __setstate__ with its settings, which is a
// setting call like any other.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "convert.hpp"
#include "dcm/deid.hpp"
#include "dcm/group.hpp"
#include "dcm/meta.hpp"
#include "dcm/read.hpp"
#include "dcm/register.hpp"
#include "errors.hpp"
#include "kiv/context/context.hpp"
#include "kiv/context/deid_file.hpp"
#include "kiv/dicom/header_scan.hpp"

namespace kiv::py {
namespace {

// The settings with the two counters that guard them, kept on each Python Context object. Reading
// and change_settings each refuse to start while the other kind of access is held, so `readers`
// greater than zero and `writing` true are never both set at once.
struct PyContext {
  context::Context settings;
  std::size_t readers = 0;  // calls holding shared access
  bool writing = false;     // a setting method holds exclusive access
};

// Shared access for one reading call.
class Reading {
 public:
  // Raises before counting itself. A constructor that throws runs no destructor, so a refused call
  // leaves `readers` as it was.
  explicit Reading(PyContext& ctx) : ctx_(ctx) {
    if (ctx.writing) raise(PyExc_RuntimeError, "Context is being changed by another call and cannot be used now");
    ++ctx_.readers;
  }
  // Runs on every exit from the reading call, including when it raises, so the count returns to
  // what it was before. Two nested reading calls count 1 then 2, and both must end before a setter
  // may run.
  ~Reading() { --ctx_.readers; }
  // A copy would decrement `readers` a second time in its own destructor, so copying is refused.
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  const context::Context& settings() const { return ctx_.settings; }

 private:
  PyContext& ctx_;
};

// Exclusive access for one setting call: `change` gets a copy of the
// settings, which replaces them when it returns without raising.
template <class Change>
nb::object change_settings(nb::handle self, Change change) {
  // A setter taken from the class and called on something else.
  if (!nb::isinstance<PyContext>(self))
    raise(PyExc_TypeError, "a Context setting needs a Context, not {}", type_name_of(self));
  // Safe only after the isinstance check above; the unbound setter can be handed any object.
  PyContext& ctx = nb::cast<PyContext&>(self);
  // A setter reached from Python code run inside a reading call (an __index__ during parse_header,
  // say) finds `readers` at 1 and raises here, so the settings in use never change under it.
  if (ctx.writing || ctx.readers)
    raise(PyExc_RuntimeError, "Context is in use by another call and cannot be changed now");
  // Set before `change` runs, so a reading call started from Python code inside `change` is
  // refused too.
  ctx.writing = true;
  // Clears `writing` on every exit, including a raise from `change` or from the assignment below,
  // so one failed setter does not lock the Context.
  struct Release {
    PyContext& ctx;
    ~Release() { ctx.writing = false; }
  } release{ctx};
  // The change works on a copy. If it raises halfway, for example on the third of five tags, the
  // old settings stay whole.
  context::Context next = ctx.settings;
  change(next);
  ctx.settings = std::move(next);
  // Returns the same object, so setters chain: `Context().max_size(10).include_tags([...])`.
  return nb::borrow(self);
}

// tag_list_arg takes None as an empty list. The setters and __setstate__ refuse None instead, so
// it is checked first.
std::vector<std::string> str_list_arg(nb::handle arg, std::string_view function, std::string_view name) {
  if (arg.is_none()) argument_error(function, name, "must be a sequence of str, not None");
  return tag_list_arg(arg, function, name);
}

// Only int and its subclasses are accepted. bool is an int subclass and is refused on its own
// test, and objects that only have __index__ are refused too.
std::uint64_t size_arg(nb::handle arg, std::string_view function, std::string_view name) {
  if (!PyLong_Check(arg.ptr()) || PyBool_Check(arg.ptr()))
    argument_error(function, name, fmt::format("must be a non-negative int, not {}", type_name_of(arg)));
  // A negative value or one above 2**64-1 returns -1 with OverflowError set. 2**64-1 itself also
  // returns that bit pattern but sets no error, so the PyErr_Occurred test tells the two apart.
  const unsigned long long v = PyLong_AsUnsignedLongLong(arg.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // OverflowError is an ordinary Exception and is dropped here so that the argument error
    // replaces it. For -5 the message ends with "not -5".
    clear_error();
    argument_error(function, name, fmt::format("must be a non-negative int of at most 64 bits, not {}", repr_of(arg)));
  }
  return v;
}

bool bool_arg(nb::handle arg, std::string_view function, std::string_view name) {
  // Only True and False pass; 1, 0 and None are refused.
  if (!PyBool_Check(arg.ptr())) argument_error(function, name, fmt::format("must be bool, not {}", type_name_of(arg)));
  return arg.ptr() == Py_True;
}

nb::object optional_text(const std::optional<std::string>& text) {
  return text ? nb::object(to_str(*text)) : nb::none();
}

// `self` of a pickling method, which is also reachable unbound (as
// Context.__reduce__(x)) with anything in its place.
void check_self(nb::handle self, std::string_view function) {
  // An instance made by __new__ alone has no constructed PyContext, so its settings must not be
  // read. inst_ready tells that case apart, and the message names it.
  if (!nb::isinstance<PyContext>(self) || !nb::inst_ready(self))
    raise(PyExc_TypeError, fmt::format("{}(): self must be an initialised Context, not {}", function,
                                       nb::isinstance<PyContext>(self) ? "one without __init__" : type_name_of(self)));
}

// The settings as a dict of what the setters take, which pickles them; the
// profile goes as its text, which loads it again.
nb::dict settings_state(const context::Context& settings) {
  // Its keys are exactly the names read_state accepts, so a state made here always reads back.
  nb::dict state;
  // An unset max_size goes as None, which read_state takes as unset.
  state["max_size"] = settings.max_size ? nb::object(nb::int_(*settings.max_size)) : nb::none();
  nb::list stop_at;
  // Each tag goes as a (group, element) tuple, the form the stop_at_tags setter takes.
  for (const dicom::Tag& tag : settings.stop_at_tags) stop_at.append(nb::make_tuple(tag.group, tag.element));
  state["stop_at_tags"] = stop_at;
  state["include_tags"] = to_str_list(settings.include_tags);
  state["group_by_tags"] = to_str_list(settings.group_by_tags);
  state["split_localizer"] = nb::bool_(settings.split_localizer);
  // A profile without its YAML text could not be loaded again from the state, so pickling stops
  // before any value is written for it.
  if (settings.profile && !settings.profile->has_yaml())
    raise(PyExc_TypeError, "cannot pickle a Context whose profile was not loaded from YAML text");
  state["deid_profile"] = settings.profile ? nb::object(to_str(settings.profile->yaml())) : nb::none();
  return state;
}

// Settings from a dict that settings_state made: each key read as its setter
// reads it, an absent one left at its default; unknown keys are refused, so
// that a setting this build does not know is never dropped unnoticed.
void read_state(nb::handle state, context::Context& next) {
  constexpr std::string_view function = "Context.__setstate__";
  if (!PyDict_Check(state.ptr()))
    argument_error(function, "state", fmt::format("must be a dict, not {}", type_name_of(state)));
  if (nb::handle key = non_str_key(state))
    argument_error(function, "state", fmt::format("must have str keys, not {}", type_name_of(key)));
  // A list of the keys taken once, so the loop does not walk the dict itself while the setters'
  // readers run Python code that could change it.
  PyObject* keys = PyDict_Keys(state.ptr());
  if (!keys) throw nb::python_error();
  // Replaces the copy of the current settings that change_settings handed in. A key missing from
  // the state therefore gives that setting's default, not its present value.
  next = context::Context{};
  for (nb::handle key : nb::steal<nb::list>(keys)) {
    const std::string name = utf8(key);
    // Fetched again for each key. A key that Python code removed since the snapshot is skipped.
    nb::object value = dict_value(state, key);
    if (!value.is_valid()) continue;  // removed meanwhile
    if (name == "max_size") {
      next.max_size = value.is_none() ? std::nullopt : std::optional(size_arg(value, function, name));
    } else if (name == "stop_at_tags") {
      // None is refused here as the stop_at_tags setter refuses it, since the state should hold a
      // list.
      if (value.is_none()) argument_error(function, name, "must be a sequence of (group, element) tuples, not None");
      next.stop_at_tags = stop_tags_arg(value, function, name);
    } else if (name == "include_tags") {
      next.include_tags = str_list_arg(value, function, name);
    } else if (name == "group_by_tags") {
      next.group_by_tags = str_list_arg(value, function, name);
    } else if (name == "split_localizer") {
      next.split_localizer = bool_arg(value, function, name);
    } else if (name == "deid_profile") {
      // None clears the profile. Text is loaded into the copy, and a load error becomes a
      // ValueError that leaves the live settings untouched.
      if (value.is_none()) {
        next.profile.reset();
      } else if (auto loaded = next.deid_profile(text_arg(value, function, name)); !loaded) {
        raise(PyExc_ValueError, loaded.error());
      }
    } else {
      // Any other key stops the whole restore, with its repr in the message.
      argument_error(function, "state", fmt::format("has an unknown setting {}", repr_of(key)));
    }
  }
}

// The profile's de-identification written straight into a new bytes
// object; "{}" of `failed` holds the engine's message.
nb::object deid_with(const context::Context& settings, std::string_view data, bool with_report,
                     std::string_view failed, deid::ReportRows rows = deid::ReportRows::Every) {
  // With no profile, `failed` is filled with context::kNoProfile, so the text reads like the
  // engine's own errors.
  if (!settings.profile) raise(PyExc_ValueError, failed, context::kNoProfile);
  return deid_call(*settings.profile, data, with_report, failed, rows);
}

}  // namespace

void register_context(nb::module_& dcm) {
  nb::class_<PyContext>(dcm, "Context")
      .def(nb::init<>(), nb::sig("def __init__(self) -> None"))
      .def_static("default", [] { return PyContext{}; }, nb::sig("def default() -> Context"))
      .def(
          "max_size",
          [](nb::handle self, nb::handle size) {
            return change_settings(self, [&](context::Context& next) {
              // size_arg refuses None, so this setter cannot unset max_size once it is set; only a
              // restored state can.
              next.max_size = size_arg(size, "Context.max_size", "size");
            });
          },
          nb::arg("size").none(), nb::sig("def max_size(self, size: int) -> Context"))
      .def(
          "include_tags",
          [](nb::handle self, nb::handle tags) {
            return change_settings(self, [&](context::Context& next) {
              next.include_tags = str_list_arg(tags, "Context.include_tags", "tags");
            });
          },
          nb::arg("tags").none(), nb::sig("def include_tags(self, tags: typing.Sequence[str]) -> Context"))
      .def(
          "stop_at_tags",
          [](nb::handle self, nb::handle tags) {
            return change_settings(self, [&](context::Context& next) {
              if (tags.is_none()) argument_error("Context.stop_at_tags", "tags", "must be a sequence of (group, element) tuples, not None");
              next.stop_at_tags = stop_tags_arg(tags, "Context.stop_at_tags", "tags");
            });
          },
          nb::arg("tags").none(), nb::sig("def stop_at_tags(self, tags: typing.Sequence[tuple[int, int]]) -> Context"))
      .def(
          "group_by_tags",
          [](nb::handle self, nb::handle tags) {
            return change_settings(self, [&](context::Context& next) {
              next.group_by_tags = str_list_arg(tags, "Context.group_by_tags", "tags");
            });
          },
          nb::arg("tags").none(), nb::sig("def group_by_tags(self, tags: typing.Sequence[str]) -> Context"))
      .def(
          "split_localizer",
          [](nb::handle self, nb::handle flag) {
            return change_settings(self, [&](context::Context& next) {
              next.split_localizer = bool_arg(flag, "Context.split_localizer", "flag");
            });
          },
          nb::arg("flag").none(), nb::sig("def split_localizer(self, flag: bool) -> Context"))
      .def(
          "deid_profile",
          [](nb::handle self, nb::handle yaml) {
            return change_settings(self, [&](context::Context& next) {
              // The YAML is loaded into the copy, so a profile that fails to load leaves the
              // previous profile in place.
              if (auto loaded = next.deid_profile(text_arg(yaml, "Context.deid_profile", "yaml")); !loaded)
                raise(PyExc_ValueError, loaded.error());
            });
          },
          nb::arg("yaml").none(), nb::sig("def deid_profile(self, yaml: str) -> Context"))
      // deid_profile with a profile already loaded (kiv-file loads a large
      // one once, not once more for each use).
      .def(
          "_deid_profile_object",
          [](nb::handle self, const deid::DeidProfile& profile) {
            // The profile object is copied into the settings, so the new settings do not depend on
            // the object that was passed in.
            return change_settings(self, [&](context::Context& next) { next.profile = profile; });
          },
          nb::arg("profile"), nb::sig("def _deid_profile_object(self, profile: DeidProfile) -> Context"))
      .def(
          "get_deid_profile",
          [](PyContext& self) -> nb::object {
            Reading reading(self);
            if (!reading.settings().profile) return nb::none();
            // Returns a copy of the profile, so using or changing the result has no effect on this
            // Context.
            return nb::cast(deid::DeidProfile(*reading.settings().profile));
          },
          nb::sig("def get_deid_profile(self) -> DeidProfile | None"))
      .def(
          "parse_header",
          [](PyContext& self, nb::handle bytes) {
            // The view points into the bytes object, which the caller holds for the whole call.
            const std::string_view data = bytes_arg(bytes, "Context.parse_header", "bytes");
            Reading reading(self);
            auto header = reading.settings().parse_header(data);
            // Any parse failure becomes a ValueError carrying the reader's message.
            if (!header) raise(PyExc_ValueError, "parse_header failed: {}", header.error());
            return to_python(*header);
          },
          nb::arg("bytes").none(), nb::sig("def parse_header(self, bytes: bytes) -> dict[str, typing.Any]"))
      .def(
          "get_kiv_meta",
          [](PyContext& self, nb::handle header) {
            Reading reading(self);
            // Converting the header's values can run Python code, and the Reading taken above
            // keeps that code from changing the settings meanwhile.
            const header::HeaderMap map = kiv_meta_header_arg(header, "Context.get_kiv_meta", "header");
            nb::dict out;
            // Each key and value is turned into a str. A failed insertion raises the pending
            // Python error.
            for (const auto& [key, value] : reading.settings().get_kiv_meta(map).to_string_map())
              if (PyDict_SetItem(out.ptr(), to_str(key).ptr(), to_str(value).ptr()) != 0) throw nb::python_error();
            return out;
          },
          nb::arg("header").none(), nb::sig("def get_kiv_meta(self, header: dict[str, typing.Any]) -> dict[str, str]"))
      .def(
          "group_series",
          [](PyContext& self, nb::handle pairs) {
            Reading reading(self);
            // The grouping tags and the localizer flag are read under the same Reading as the
            // conversion of the pairs.
            return group_series_objects(pairs, reading.settings().group_by_tags, reading.settings().split_localizer,
                                        "Context.group_series", "path_header_pairs");
          },
          nb::arg("path_header_pairs").none(),
          nb::sig("def group_series(self, path_header_pairs: typing.Sequence[tuple[str, dict[str, typing.Any]]]) "
                  "-> list[DCMGroup]"))
      .def(
          "deid_header",
          [](PyContext& self, nb::handle bytes) {
            const std::string_view data = bytes_arg(bytes, "Context.deid_header", "bytes");
            Reading reading(self);
            return deid_with(reading.settings(), data, false, "deid_header failed: {}");
          },
          nb::arg("bytes").none(), nb::sig("def deid_header(self, bytes: bytes) -> bytes"))
      .def(
          "deid_header_with_report",
          [](PyContext& self, nb::handle bytes) {
            const std::string_view data = bytes_arg(bytes, "Context.deid_header_with_report", "bytes");
            Reading reading(self);
            return deid_with(reading.settings(), data, true, "deid_header_with_report failed: {}");
          },
          nb::arg("bytes").none(),
          nb::sig("def deid_header_with_report(self, bytes: bytes) -> tuple[bytes, list[dict[str, str | None]]]"),
          "De-identify DICOM bytes and return `(result_bytes, report)`.\n"
          "\n"
          "`report` is a `list[dict]` with one entry per touched field.\n"
          "Each dict has keys: `path`, `action`, `selector`, `value_before`, `value_after`.")
      // For kiv-file's report: the rows about elements the file holds before
      // or after; entries that find nothing give none.
      .def(
          "_deid_header_with_held_rows",
          [](PyContext& self, nb::handle bytes) {
            const std::string_view data = bytes_arg(bytes, "Context._deid_header_with_held_rows", "bytes");
            Reading reading(self);
            // Only the rows about elements the file holds are kept. A failure reuses the message
            // text of deid_header_with_report.
            return deid_with(reading.settings(), data, true, "deid_header_with_report failed: {}",
                             deid::ReportRows::Held);
          },
          nb::arg("bytes").none(),
          nb::sig("def _deid_header_with_held_rows(self, bytes: bytes) -> tuple[bytes, list[dict[str, str | None]]]"))
      // For kiv-file: one file from disk to disk, without its bytes coming
      // through Python. Returns (step, message, new name, rows): step "" when
      // it went well, else "read", "deid", "rename" or "write".
      .def(
          "_deid_file",
          [](PyContext& self, nb::handle source, nb::handle name, nb::handle target, unsigned mode, bool with_rows) {
            // The paths are encoded as the file system wants them, and the name as UTF-8. All
            // three are converted before access is taken.
            context::DeidFileJob job{path_arg(source, "Context._deid_file", "source"),
                                     text_arg(name, "Context._deid_file", "name"),
                                     path_arg(target, "Context._deid_file", "target"), mode};
            // Held across the released lock as well. A setter called from another thread meanwhile
            // finds `readers` above zero and raises instead of changing the settings that
            // deid_file is using.
            Reading reading(self);
            deid::DeidReport rows;
            std::expected<std::optional<std::string>, context::DeidFileError> done;
            {
              // The settings cannot change while this call reads them.
              nb::gil_scoped_release unlocked;
              // Rows are gathered only when asked for; a null pointer tells deid_file to skip
              // them.
              done = context::deid_file(reading.settings(), job, with_rows ? &rows : nullptr);
            }
            if (!done) {
              // Indexed by the numeric value of the failed step; the names follow the order read,
              // deid, rename, write.
              static constexpr const char* kSteps[] = {"read", "deid", "rename", "write"};
              return nb::make_tuple(kSteps[static_cast<int>(done.error().step)], to_str(done.error().message),
                                    nb::none(), nb::none());
            }
            // On success the step and message are both empty, the new name is None when there is
            // none, and the rows are None unless asked for.
            return nb::make_tuple("", "", optional_text(*done), with_rows ? nb::object(report_to_pydicts(rows)) : nb::none());
          },
          nb::arg("source"), nb::arg("name"), nb::arg("target"), nb::arg("mode"), nb::arg("with_rows"),
          nb::sig("def _deid_file(self, source: str, name: str, target: str, mode: int, with_rows: bool) "
                  "-> tuple[str, str, str | None, list[dict[str, str | None]] | None]"))
      .def(
          "rename_file",
          [](PyContext& self, nb::handle filename, nb::handle bytes) {
            const std::string name = text_arg(filename, "Context.rename_file", "filename");
            const std::string_view data = bytes_arg(bytes, "Context.rename_file", "bytes");
            // Taken only after both arguments are converted, so an argument error never holds
            // access.
            Reading reading(self);
            auto renamed = reading.settings().rename_file(name, data);
            if (!renamed) raise(PyExc_ValueError, "rename_file failed: {}", renamed.error());
            return optional_text(*renamed);
          },
          nb::arg("filename").none(), nb::arg("bytes").none(),
          nb::sig("def rename_file(self, filename: str, bytes: bytes) -> str | None"))
      .def(
          "read_until_pixels",
          [](PyContext& self, nb::handle path) {
            const std::string file_name = path_arg(path, "Context.read_until_pixels", "path");
            Reading reading(self);
            // The read runs without the interpreter lock, on a copy of what it needs.
            const std::vector<dicom::Tag> stop_at = reading.settings().stop_at_tags;
            const std::optional<std::uint64_t> max_size = reading.settings().max_size;
            // Two layers of result: the outer one fails when the file cannot be opened, the inner
            // one when the header cannot be read.
            auto header = read_file(file_name, [&](util::ReadOnlyFile& file) {
              return dicom::read_until_pixels_lent(file, stop_at, max_size);
            });
            if (!header) raise(PyExc_ValueError, "Could not open file: {}", header.error().message);
            if (!*header) raise(PyExc_ValueError, "read_until_pixels failed: {}", header->error());
            const std::string_view bytes = (*header)->bytes();
            // The header bytes are copied into a new Python bytes object.
            return nb::bytes(bytes.data(), bytes.size());
          },
          nb::arg("path").none(), nb::sig("def read_until_pixels(self, path: str) -> bytes"))
      .def(
          "matches_file_filter",
          [](PyContext& self, nb::handle filename) {
            const std::string name = text_arg(filename, "Context.matches_file_filter", "filename");
            Reading reading(self);
            return reading.settings().matches_file_filter(name);
          },
          nb::arg("filename").none(), nb::sig("def matches_file_filter(self, filename: str) -> bool"))
      .def(
          "__reduce__",
          [](nb::handle self) {
            check_self(self, "Context.__reduce__");
            Reading reading(nb::cast<PyContext&>(self));
            // Unpickling calls the object's own type with no arguments, then __setstate__ with the
            // state. Taking the type of self keeps subclasses.
            return nb::make_tuple(nb::borrow(self.type()), nb::tuple(), settings_state(reading.settings()));
          },
          nb::sig("def __reduce__(self) -> tuple[object, ...]"))
      .def(
          "__setstate__",
          [](nb::handle self, nb::handle state) {
            check_self(self, "Context.__setstate__");
            // Goes through change_settings like any setter, so a restore is refused while the
            // object is in use, and a bad state leaves the old settings in place.
            change_settings(self, [&](context::Context& next) { read_state(state, next); });
          },
          nb::arg("state").none(), nb::sig("def __setstate__(self, state: dict[str, typing.Any]) -> None"))
      .def_static(
          "is_dcm_filename",
          [](nb::handle filename) {
            // Static: only the name is checked, and no settings are read.
            return context::Context::is_dcm_filename(text_arg(filename, "Context.is_dcm_filename", "filename"));
          },
          nb::arg("filename").none(), nb::sig("def is_dcm_filename(filename: str) -> bool"));
  add_to_all(dcm, "Context");
}

}  // namespace kiv::py
