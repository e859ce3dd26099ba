"""Pickling: profiles, contexts and groups go to worker processes and come
back as they were."""

from __future__ import annotations

import multiprocessing
import pickle
from concurrent.futures import ProcessPoolExecutor

import pytest

from conftest import TagsReadingContext, dataset, part10_bytes
from kiv_file_rs import dcm
from kiv_file_rs.dcm import Context, DeidProfile

PROTOCOLS = range(2, pickle.HIGHEST_PROTOCOL + 1)

PROFILE = """
version: 1
dicom:
  salt: pepper
  date-increment: -10
  remove-private-tags: true
  file-filter: ["*.dcm"]
  fields:
    - name: PatientName
      replace-with: ANON
    - name: StudyDate
      increment-date: true
    - name: SOPInstanceUID
      hashuid: true
  filenames:
    - input-regex: '^IMG(?P<n>\\d+)\\.dcm$'
      output: '{PatientID}_{n}.dcm'
"""


def files() -> list[bytes]:
    return [part10_bytes(dataset(PatientName=f"DOE^{i}", PatientID=f"P{i}", StudyDate="20200131",
                                 Modality="CT", SOPInstanceUID=f"1.2.826.0.1.3680043.10.{i}",
                                 SeriesInstanceUID="1.2.826.0.1.3680043.9"))
            for i in range(4)]


def full_context() -> Context:
    return (Context().max_size(123456).stop_at_tags([(0x0010, 0x0020), (0x7FE0, 0x0010)])
            .include_tags(["Modality", "StudyDate"]).group_by_tags(["Modality"]).split_localizer(False)
            .deid_profile(PROFILE))


def state(ctx: Context) -> object:
    return ctx.__reduce__()[2]


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_a_profile_pickles_as_its_text_and_de_identifies_alike(protocol):
    profile = DeidProfile.from_yaml(PROFILE)
    assert profile.__reduce__() == (DeidProfile.from_yaml, (PROFILE,))
    copy = pickle.loads(pickle.dumps(profile, protocol))
    assert type(copy) is DeidProfile and copy is not profile
    for data in files():
        assert copy.deid_dcm(data) == profile.deid_dcm(data) != data
    assert copy.validate() == profile.validate()


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_a_context_keeps_every_setting(protocol):
    ctx = full_context()
    assert state(ctx) == {
        "max_size": 123456, "stop_at_tags": [(0x0010, 0x0020), (0x7FE0, 0x0010)],
        "include_tags": ["Modality", "StudyDate"], "group_by_tags": ["Modality"], "split_localizer": False,
        "deid_profile": PROFILE}
    copy = pickle.loads(pickle.dumps(ctx, protocol))
    assert type(copy) is Context and state(copy) == state(ctx)
    data = files()[0]
    assert copy.parse_header(data) == ctx.parse_header(data)
    assert "Modality" in copy.parse_header(data)
    assert copy.deid_header(data) == ctx.deid_header(data) != data
    assert copy.rename_file("IMG7.dcm", data) == "P0_7.dcm"
    assert copy.matches_file_filter("a.txt") is False

    default = pickle.loads(pickle.dumps(Context(), protocol))
    assert state(default) == state(Context()) == {
        "max_size": None, "stop_at_tags": [], "include_tags": [], "group_by_tags": [], "split_localizer": True,
        "deid_profile": None}
    assert default.get_deid_profile() is None


def test_setstate_replaces_all_settings_or_none():
    ctx = full_context()
    before = state(ctx)
    with pytest.raises(TypeError, match=r"^Context.__setstate__\(\): argument 'state' has an unknown setting 'salt'$"):
        ctx.__setstate__({"include_tags": [], "salt": "x"})
    with pytest.raises(TypeError, match=r"^Context.__setstate__\(\): argument 'max_size' must be a non-negative int"):
        ctx.__setstate__({"max_size": "10"})
    with pytest.raises(TypeError, match=r"argument 'state' must be a dict, not tuple"):
        ctx.__setstate__(())
    with pytest.raises(ValueError, match="^Unsupported profile version: 2$"):
        ctx.__setstate__({"deid_profile": "version: 2"})
    with pytest.raises(TypeError, match=r"^Context.__setstate__\(\): self must be an initialised Context, not int$"):
        Context.__setstate__(5, {})
    assert state(ctx) == before
    ctx.__setstate__({"include_tags": ["Modality"]})  # the others take their defaults
    assert state(ctx) == dict(state(Context()), include_tags=["Modality"])


def test_setstate_keeps_the_access_rules():
    ctx = full_context()
    before = state(ctx)

    with pytest.raises(RuntimeError, match="^Context is being changed by another call and cannot be used now$"):
        ctx.__setstate__({"include_tags": TagsReadingContext(ctx, "PatientID")})
    assert state(ctx) == before

    errors = []

    class Sneaky:
        def __index__(self):
            try:
                ctx.__setstate__({})
            except RuntimeError as e:
                errors.append(str(e))
            return 1

    ctx.group_series([("a", {"Modality": Sneaky()})])
    assert errors == ["Context is in use by another call and cannot be changed now"]
    assert state(ctx) == before


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_groups_pickle_though_their_class_is_not_published(protocol):
    groups = dcm.group_series([("b", {"SeriesInstanceUID": "2"}), ("a", {"SeriesInstanceUID": "1"}),
                               ("c", {"SeriesInstanceUID": "1"})], ["SeriesInstanceUID"], True)
    groups.append(dcm._dcm_group(["x", "y"], True))
    copies = pickle.loads(pickle.dumps(groups, protocol))
    assert copies == groups
    assert [(g.paths, g.is_localizer) for g in copies] == [(["a", "c"], False), (["b"], False), (["x", "y"], True)]
    assert type(copies[0]) is type(groups[0])
    assert "_dcm_group" not in dcm.__all__


def test_a_group_is_rebuilt_only_from_str_paths_and_a_bool():
    with pytest.raises(TypeError, match=r"^_dcm_group\(\): argument 'paths' must be a list of str; item 1 is bytes$"):
        dcm._dcm_group(["a", b"b"], False)
    with pytest.raises(TypeError, match=r"^_dcm_group\(\): argument 'is_localizer' must be bool, not int$"):
        dcm._dcm_group(["a"], 1)


def test_spawned_workers_give_what_this_process_gives():
    ctx = full_context()
    profile = DeidProfile.from_yaml(PROFILE)
    data = files()
    pairs = [(f"f{i}", {"Modality": m}) for i, m in enumerate(["CT", "MR", "CT"])]
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        assert list(pool.map(Context.deid_header, [ctx] * len(data), data)) == [ctx.deid_header(d) for d in data]
        assert list(pool.map(DeidProfile.deid_dcm, [profile] * len(data), data)) == [profile.deid_dcm(d) for d in data]
        assert pool.submit(Context.group_series, ctx, pairs).result() == ctx.group_series(pairs)
