"""group_series: files grouped into series, localizer images split off."""

from __future__ import annotations

import math
import warnings
from collections import Counter, defaultdict

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kiv_file_rs.dcm as dcm
from kiv_file_rs.dcm import group_series

SAGITTAL = [0, 1, 0, 0, 0, -1]
AXIAL = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]


def image(series="1.2.3.4", number=None, iop=AXIAL, ipp=(0.0, 0.0, 0.0), matrix=512, **extra):
    header = {"StudyInstanceUID": "1.2.3", "SeriesInstanceUID": series,
              "ImageOrientationPatient": list(iop), "ImagePositionPatient": list(ipp),
              "Rows": matrix, "Columns": matrix, "PatientID": "p", **extra}
    if number is not None:
        header["InstanceNumber"] = number
    return header


def scout_series(series="1.2.3.4"):
    """Instance numbers 1-3 sagittal 256x256, 4-33 axial 512x512 5 mm apart."""
    pairs = [(f"{series}/{n}", image(series, n, SAGITTAL, (0, 0, 0), 256)) for n in (1, 2, 3)]
    pairs += [(f"{series}/{n}", image(series, n, AXIAL, (0.0, 0.0, 100.0 + 5 * (n - 4)), 512))
              for n in range(4, 34)]
    return pairs


def shape(groups):
    return [(g.paths, g.is_localizer) for g in groups]


def names(series, first, last):
    return [f"{series}/{n}" for n in range(first, last + 1)]


# -- the Python surface -----------------------------------------------------------


def test_dcm_group_is_returned_but_not_published():
    [group] = group_series([("a", {})], [], False)
    assert not hasattr(dcm, "DCMGroup")
    assert "DCMGroup" not in dcm.__all__
    assert type(group).__name__ == "DCMGroup"
    assert isinstance(group.paths, list) and group.paths == ["a"]
    assert group.is_localizer is False


def test_dcm_group_has_no_constructor_and_read_only_attributes():
    [group] = group_series([("a", {})], [], False)
    with pytest.raises(TypeError):
        type(group)()
    with pytest.raises(TypeError):
        type(group)(paths=["a"], is_localizer=False)
    with pytest.raises(AttributeError):
        group.paths = ["b"]
    with pytest.raises(AttributeError):
        group.is_localizer = True


def test_paths_is_a_new_list_on_each_access():
    [group] = group_series([("a", {}), ("b", {})], [], False)
    first = group.paths
    first.append("c")
    assert group.paths == ["a", "b"]
    assert group.paths is not group.paths


def test_signature_and_export():
    assert dcm.__all__.index("group_series") == dcm.__all__.index("create_dcm_as_bytes") - 1
    assert group_series.__doc__ == (
        "group_series(path_meta_pairs: typing.Sequence[tuple[str, dict[str, typing.Any]]], "
        "group_by_tags: typing.Sequence[str], split_localizer: bool) -> list[DCMGroup]")


def test_keyword_arguments_and_any_sequences():
    pairs = (["b", {"SeriesInstanceUID": "2"}], ("a", {"SeriesInstanceUID": "1"}))
    groups = group_series(split_localizer=False, group_by_tags=(), path_meta_pairs=pairs)
    assert shape(groups) == [(["a"], False), (["b"], False)]


@pytest.mark.parametrize(
    "args, needle",
    [
        (("a.dcm", [], False), "path_meta_pairs.*string cannot be taken as a list"),
        ((None, [], False), "path_meta_pairs"),
        (({"a": {}}, [], False), "path_meta_pairs"),
        ((b"ab", [], False), "path_meta_pairs"),
        (([("a",)], [], False), "path_meta_pairs.*item 0"),
        (([("a", {}, 1)], [], False), "path_meta_pairs.*item 0"),
        (([("a", {}), "ab"], [], False), "path_meta_pairs.*item 1"),
        (([(1, {})], [], False), "path_meta_pairs.*path must be str"),
        (([(b"a", {})], [], False), "path_meta_pairs.*path must be str"),
        (([("a", [("Rows", 1)])], [], False), "path_meta_pairs.*header must be a dict"),
        (([("a", None)], [], False), "path_meta_pairs.*header must be a dict"),
        (([("a", {"Rows": 1, 5: 1})], [], False), "path_meta_pairs.*str keys"),
        (([], "SeriesInstanceUID", False), "group_by_tags.*string cannot be taken as a list"),
        (([], None, False), "group_by_tags"),
        (([], [1], False), "group_by_tags"),
        (([], [], 1), "split_localizer"),
        (([], [], None), "split_localizer"),
        (([], [], "yes"), "split_localizer"),
    ],
)
def test_argument_errors_name_the_argument(args, needle):
    with pytest.raises(TypeError, match=needle):
        group_series(*args)


def test_all_arguments_are_required():
    with pytest.raises(TypeError):
        group_series([], [])
    with pytest.raises(TypeError):
        group_series([], [], False, extra=1)


# -- grouping ------------------------------------------------------------------


def test_empty_input_gives_an_empty_list():
    assert group_series([], [], True) == []


def test_default_keys_order_series_by_uid_text():
    pairs = [
        ("s9-1", {"StudyInstanceUID": "1", "SeriesInstanceUID": "1.9"}),
        ("s10", {"StudyInstanceUID": "1", "SeriesInstanceUID": "1.10"}),
        ("none", {"StudyInstanceUID": "1"}),
        ("s9-2", {"StudyInstanceUID": "1", "SeriesInstanceUID": "1.9"}),
    ]
    assert shape(group_series(pairs, [], False)) == [
        (["none"], False), (["s10"], False), (["s9-1", "s9-2"], False)]


def test_custom_keys_use_the_text_of_converted_values():
    pairs = [("nine", {"SeriesNumber": 9}), ("ten", {"SeriesNumber": 10}),
             ("true", {"SeriesNumber": True}), ("one", {"SeriesNumber": "1"}),
             ("float", {"SeriesNumber": 9.0}), ("list", {"SeriesNumber": [1, 2.5]}),
             ("none", {"SeriesNumber": None}), ("missing", {})]
    assert shape(group_series(pairs, ["SeriesNumber"], False)) == [
        (["none", "missing"], False), (["true", "one"], False), (["ten"], False),
        (["nine", "float"], False), (["list"], False)]


def test_without_split_paths_keep_input_order():
    pairs = list(reversed(scout_series()))
    assert shape(group_series(pairs, [], False)) == [([p for p, _ in pairs], False)]


def test_the_scout_series_is_split_into_stack_and_localizers():
    pairs = scout_series()
    pairs = pairs[::2] + pairs[1::2]  # input order does not matter
    assert shape(group_series(pairs, [], True)) == [
        (names("1.2.3.4", 4, 33), False), (names("1.2.3.4", 1, 3), True)]


def test_one_image_without_instance_number_leaves_the_series_unsplit():
    pairs = list(reversed(scout_series()))
    del pairs[5][1]["InstanceNumber"]
    assert shape(group_series(pairs, [], True)) == [([p for p, _ in pairs], False)]


def test_an_unflagged_series_comes_back_in_instance_number_order():
    pairs = [(f"f{n}", image(number=n, ipp=(0, 0, n))) for n in (3, 1, 2)]
    assert shape(group_series(pairs, [], True)) == [(["f1", "f2", "f3"], False)]


def test_two_images_never_make_a_localizer_group():
    pairs = [("b", image(number=2, matrix=512)), ("a", image(number=1, iop=SAGITTAL, matrix=256))]
    assert shape(group_series(pairs, [], True)) == [(["a", "b"], False)]


@pytest.mark.parametrize("position", [195.0, "0\\0\\195", None, {"z": 195}])
def test_an_unusable_position_makes_that_scorer_abstain(position):
    pairs = scout_series()
    for _, header in pairs:
        header["Rows"] = header["Columns"] = 512
    # Orientation and position agree on images 1-3 ...
    assert shape(group_series(pairs, [], True))[1] == (names("1.2.3.4", 1, 3), True)
    # ... orientation alone is not enough.
    pairs[20][1]["ImagePositionPatient"] = position
    assert shape(group_series(pairs, [], True)) == [(names("1.2.3.4", 1, 33), False)]


def test_duplicate_paths_are_all_returned():
    pairs = [("same", {"SeriesInstanceUID": "1"}), ("same", {"SeriesInstanceUID": "1"}),
             ("same", {"SeriesInstanceUID": "0"})]
    assert shape(group_series(pairs, [], True)) == [(["same"], False), (["same", "same"], False)]


class Hostile:
    """Every protocol the value conversion may probe fails."""

    def __index__(self):
        raise RuntimeError("index")

    def __float__(self):
        raise RuntimeError("float")

    def __repr__(self):
        raise RuntimeError("repr")

    def __len__(self):
        raise RuntimeError("len")

    def __getitem__(self, i):
        raise RuntimeError("getitem")


def test_hostile_values_never_raise():
    keys = ["StudyInstanceUID", "SeriesInstanceUID", "InstanceNumber", "ImageOrientationPatient",
            "ImagePositionPatient", "Rows", "Columns", "Other"]
    pairs = [(f"f{i}", {k: Hostile() for k in keys}) for i in range(3)]
    pairs += [("g", {"InstanceNumber": [Hostile()], "ImagePositionPatient": [1, Hostile()]})]
    groups = group_series(pairs, [], True)
    assert sorted(p for g in groups for p in g.paths) == ["f0", "f1", "f2", "g"]


# -- properties -------------------------------------------------------------------

READ_KEYS = ["StudyInstanceUID", "SeriesInstanceUID", "InstanceNumber", "ImageOrientationPatient",
             "ImagePositionPatient", "Rows", "Columns"]

scalars = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=4),
    st.binary(max_size=4), st.just(2**70), st.just(float("nan")))
values = st.recursive(
    scalars,
    lambda inner: st.one_of(st.lists(inner, max_size=7), st.tuples(inner, inner),
                            st.dictionaries(st.text(max_size=2), inner, max_size=2),
                            st.frozensets(st.integers(), max_size=2)),
    max_leaves=10)
headers = st.dictionaries(st.sampled_from(READ_KEYS + ["PatientID", "Modality", "x"]), values, max_size=9)


@pytest.mark.filterwarnings("ignore:.*no header holds the group-by key:UserWarning")
@settings(max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(st.tuples(st.sampled_from(["a", "b", "c", "d/e.dcm", ""]), headers), max_size=25),
       st.lists(st.sampled_from(READ_KEYS + ["PatientID", "nope"]), max_size=3),
       st.booleans())
def test_every_path_comes_back_exactly_once(pairs, group_by_tags, split_localizer):
    groups = group_series(pairs, group_by_tags, split_localizer)
    assert Counter(p for g in groups for p in g.paths) == Counter(p for p, _ in pairs)
    assert all(g.paths for g in groups)
    assert all(type(g.is_localizer) is bool for g in groups)
    if not split_localizer:
        assert not any(g.is_localizer for g in groups)
    # A localizer group always follows the main group of its series.
    for i, g in enumerate(groups):
        if g.is_localizer:
            assert i > 0 and not groups[i - 1].is_localizer


# -- an independent model of the localizer split -------------------------------------


def erf(z):
    t = 1.0 / (1.0 + 0.5 * z)
    erfc = t * math.exp(
        -z * z - 1.26551223 + t * (1.00002368 + t * (0.37409196 + t * (0.09678418 + t * (
            -0.18628806 + t * (0.27886807 + t * (-1.13520398 + t * (1.48851587 + t * (
                -0.82215223 + t * 0.17087277)))))))))
    return 1.0 - erfc


def euclidean(headers, keyword):
    n = len(headers)
    vectors = [h.get(keyword) for h in headers]
    if n < 2 or not all(isinstance(v, list) and v for v in vectors):
        return [0] * n
    d = [0.0] * n
    for i in range(n - 1):
        a, b = vectors[i], vectors[i + 1]
        d[i] = math.sqrt(sum((x - y) * (x - y) for x, y in zip(a, b)))
    mean = sum(d) / n
    variance = sum((x - mean) * (x - mean) for x in d) / n
    c = [0] * n
    if variance != 0:
        for k in range(n):
            z = abs(d[k] - mean) / (math.sqrt(variance) * math.sqrt(2))
            if 1 - erf(z) < 0.01 and k + 1 < n:
                for j in range(k + 1, n):
                    c[j] += 1
    parity = [x % 2 for x in c]
    majority = 1 if parity.count(1) >= parity.count(0) else 0
    return [30 if p != majority else 0 for p in parity]


def matrix(headers):
    keys = [(str(h["Rows"]), str(h["Columns"])) for h in headers]
    counts = Counter(keys)
    best = max(counts.values())
    common = next(k for k in keys if counts[k] == best)  # unambiguous in the model: see below
    return [30 if k != common else 0 for k in keys], best, counts


def model(pairs):
    series = defaultdict(list)
    for path, h in pairs:
        series[(h["StudyInstanceUID"], h["SeriesInstanceUID"])].append((path, h))
    out = []
    for key in sorted(series):
        members = sorted(series[key], key=lambda p: p[1]["InstanceNumber"])
        hs = [h for _, h in members]
        scores = [sum(s) for s in zip(euclidean(hs, "ImageOrientationPatient"),
                                      euclidean(hs, "ImagePositionPatient"), matrix(hs)[0])]
        flags = [s / 90 >= 0.5 for s in scores]
        out.append(([p for (p, _), f in zip(members, flags) if not f], False))
        if any(flags):
            out.append(([p for (p, _), f in zip(members, flags) if f], True))
    return out


def unique_majority(pairs):
    """The model must not depend on which of equally common matrix sizes is taken."""
    by_series = defaultdict(list)
    for _, h in pairs:
        by_series[(h["StudyInstanceUID"], h["SeriesInstanceUID"])].append(h)
    for hs in by_series.values():
        _, best, counts = matrix(hs)
        if list(counts.values()).count(best) > 1:
            return False
    return True


@st.composite
def acquisition(draw):
    """A stack of slices with a few scout images slipped in among them, plus noise."""
    series = draw(st.sampled_from(["", "3", "3.1", "é"]))
    step = draw(st.sampled_from([0.0, 1.0, 5.0]))
    start = draw(st.sampled_from([0.0, 100.0]))
    stack = [{"ImageOrientationPatient": AXIAL, "ImagePositionPatient": [0.0, 0.0, start + step * i],
              "Rows": 512, "Columns": 512} for i in range(draw(st.integers(0, 24)))]
    for _ in range(draw(st.integers(0, 4))):
        odd = draw(st.sets(st.sampled_from(["orientation", "position", "matrix"])))
        scout = {"ImageOrientationPatient": SAGITTAL if "orientation" in odd else AXIAL,
                 "ImagePositionPatient": [0.0, draw(st.sampled_from([-60.0, 80.0])), 0.0]
                 if "position" in odd else [0.0, 0.0, start],
                 "Rows": 256 if "matrix" in odd else 512, "Columns": 512}
        stack.insert(draw(st.integers(0, len(stack))), scout)
    for h in stack:  # a little noise: odd vector lengths, other matrix sizes
        if draw(st.integers(0, 15)) == 0:
            h["ImagePositionPatient"] = h["ImagePositionPatient"][: draw(st.integers(0, 2))]
        if draw(st.integers(0, 15)) == 0:
            h["Columns"] = 256
    numbers = list(range(1, len(stack) + 1))
    if draw(st.integers(0, 4)) == 0:  # repeated numbers: the sort must be stable
        numbers = [draw(st.integers(0, 3)) for _ in stack]
    return [{"StudyInstanceUID": "1.2", "SeriesInstanceUID": series, "InstanceNumber": n, **h}
            for n, h in zip(numbers, stack)]


@settings(max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(acquisition(), max_size=3).flatmap(
    lambda series: st.permutations([h for s in series for h in s])))
def test_split_matches_an_independent_model(images):
    pairs = [(f"f{i}", h) for i, h in enumerate(images)]
    if not unique_majority(pairs):
        return
    assert shape(group_series(pairs, [], True)) == model(pairs)


def test_groups_show_and_compare_by_value():
    pairs = [("a.dcm", {"StudyInstanceUID": "1"}), ("b.dcm", {"StudyInstanceUID": "1"}), ("c.dcm", {})]
    first, again = (group_series(pairs, ["StudyInstanceUID"], False) for _ in range(2))
    assert repr(first[1]) == "DCMGroup(paths=['a.dcm', 'b.dcm'], is_localizer=False)"
    assert first == again and hash(first[1]) == hash(again[1])
    assert first[0] != first[1] and first[0] != "c.dcm"


def test_a_group_by_key_no_header_holds_is_warned_of():
    pairs = [("a", {"SeriesInstanceUID": "1", "StudyInstanceUID": "2"}), ("b", {"SeriesInstanceUID": "2"})]
    with pytest.warns(UserWarning) as caught:
        group_series(pairs, ["SeriesInstanceUid", "StudyInstanceUID", "Modality", "Modality"], False)
    assert [str(w.message) for w in caught] == [
        "group_series(): no header holds the group-by key 'SeriesInstanceUid', so it does not tell any files apart",
        "group_series(): no header holds the group-by key 'Modality', so it does not tell any files apart",
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        group_series(pairs, [], True)             # the default keys stay quiet
        group_series([], ["Nothing"], True)       # and so does an empty upload
