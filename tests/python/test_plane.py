"""Plane: the spatial index over Python objects with boxes."""
import collections.abc
import gc
import inspect
import random
import weakref

import pytest

import _kestune

NAN = float("nan")


class Box:
    def __init__(self, bbox, name=""):
        self.bbox = bbox
        self.name = name

    def __repr__(self):
        return "Box(%r, %r)" % (self.bbox, self.name)


class Corners:
    """A box given by x0, y0, x1, y1 attributes only."""

    def __init__(self, x0, y0, x1, y1):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1


class Seq(collections.abc.Sequence):
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class LyingSequence(collections.abc.Sequence):
    """Claims a length no memory could hold."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        if i < 2:
            return Box((0, 0, 1, 1))
        raise IndexError(i)


class BrokenSequenceCheck(type):
    def __instancecheck__(cls, obj):
        raise RuntimeError("no test")


def plane_with(*boxes, bbox=(0, 0, 100, 100)):
    plane = _kestune.Plane(bbox)
    objs = [Box(b, i) for i, b in enumerate(boxes)]
    plane.extend(objs)
    return plane, objs


def test_plane_box_limits_len_and_iteration_but_not_find():
    plane, (inside, outside) = plane_with((10, 10, 20, 20), (200, 200, 210, 210))
    assert len(plane) == 1
    assert list(plane) == [inside]
    assert plane.find((0, 0, 1000, 1000)) == [inside, outside]


@pytest.mark.parametrize(
    "box, counted",
    [
        ((100, 0, 110, 10), False),  # touches the right edge only
        ((99.5, 0, 110, 10), True),
        ((-10, -10, 0, 0), False),  # touches a corner
        ((NAN, 0, 10, 10), False),  # a NaN box overlaps nothing
        ((20, 20, 10, 10), True),  # corners kept as given: 20 < 100 and 10 > 0 on both axes
        ((120, 20, 110, 30), False),
        ((0, 0, 100, 100), True),
    ],
)
def test_strict_overlap_with_the_plane_box(box, counted):
    plane, objs = plane_with(box)
    assert len(plane) == int(counted)
    assert list(plane) == (objs if counted else [])
    assert plane.find((-1000, -1000, 1000, 1000)) == ([] if box[0] != box[0] else objs)


def test_find_uses_strict_overlap():
    plane, (a, b, c) = plane_with((0, 0, 10, 10), (10, 0, 20, 10), (5, 5, 15, 15))
    assert plane.find((10, 0, 11, 1)) == [b]  # a only touches the query
    assert plane.find((9, 9, 11, 11)) == [a, b, c]
    assert plane.find((50, 50, 60, 60)) == []
    assert plane.find((NAN, 0, 100, 100)) == []
    assert plane.find((0, 0, 100, 100)) is not plane.find((0, 0, 100, 100))


def test_boxes_from_bbox_or_corner_attributes():
    plane = _kestune.Plane((0, 0, 100, 100))
    listed = Corners(1, 1, 2, 2)
    listed.bbox = [50, 50, 60, 60]  # a list is not taken: the corners place it
    textual = Corners(3, 3, 4, 4)
    textual.bbox = (1, 2, "3", 4)  # a tuple with text in it neither
    plane.add(listed)
    plane.add(textual)
    plane.add(Corners(5, 5, 6.5, 6))
    assert plane.find((0, 0, 2.5, 2.5)) == [listed]
    assert plane.find((3.5, 3.5, 3.6, 3.6)) == [textual]
    assert len(plane.find((6, 5, 7, 6))) == 1


@pytest.mark.parametrize(
    "obj, exc",
    [
        (Box([1, 2, 3, 4]), AttributeError),  # no corners to fall back on
        (object(), AttributeError),
        (Corners(0, 0, "1", 1), TypeError),
        (Corners(0, 0, 10**400, 1), OverflowError),
    ],
)
def test_box_errors_propagate_and_change_nothing(obj, exc):
    plane, _ = plane_with((1, 1, 2, 2))
    with pytest.raises(exc):
        plane.add(obj)
    with pytest.raises(exc):
        plane.extend([Box((3, 3, 4, 4)), obj])
    assert len(plane) == 1 and len(plane.find((-1e9, -1e9, 1e9, 1e9))) == 1


def test_remove_by_identity():
    plane = _kestune.Plane((0, 0, 100, 100))
    twice = Box((1, 1, 2, 2))
    plane.add(twice)
    plane.add(twice)
    assert len(plane) == 2
    assert plane.remove(twice) is True
    assert plane.remove(twice) is True
    assert plane.remove(twice) is False
    assert len(plane) == 0
    box = (5, 5, 6, 6)
    plane.add(Box(box))
    assert plane.remove(Box(box)) is False  # equal boxes, another object
    assert plane.remove(42) is False  # the argument needs no box
    assert len(plane) == 1


def test_removal_from_the_bulk_loaded_part_and_later_additions():
    plane, objs = plane_with(*[(i, i, i + 1, i + 1) for i in range(50)])
    late = Box((10, 10, 11, 11), "late")
    plane.add(late)
    assert plane.find((10.2, 10.2, 10.3, 10.3)) == [objs[10], late]
    assert plane.remove(objs[10]) and plane.remove(late)
    assert plane.find((10.2, 10.2, 10.3, 10.3)) == []
    plane.extend([late])  # a second batch goes to the dynamic part
    assert plane.find((10.2, 10.2, 10.3, 10.3)) == [late]
    assert len(plane) == 50


def test_find_matches_a_brute_force_search():
    rng = random.Random(3)

    def rand_box():
        x, y = rng.uniform(0, 1000), rng.uniform(0, 1000)
        return (x, y, x + rng.uniform(0, 50), y + rng.uniform(0, 50))

    plane = _kestune.Plane((0, 0, 1000, 1000))
    objs = [Box(rand_box(), i) for i in range(3000)]
    plane.extend(objs[:2000])
    for o in objs[2000:]:
        plane.add(o)
    removed = set(rng.sample(range(3000), 300))
    for i in sorted(removed):
        assert plane.remove(objs[i])
    live = [o for i, o in enumerate(objs) if i not in removed]
    for _ in range(200):
        q = rand_box()
        expected = [o for o in live
                    if o.bbox[0] < q[2] and o.bbox[2] > q[0] and o.bbox[1] < q[3] and o.bbox[3] > q[1]]
        assert plane.find(q) == expected  # in the order the objects were added
    assert len(plane) == len([o for o in live if o.bbox[2] > 0 and o.bbox[3] > 0 and o.bbox[0] < 1000
                              and o.bbox[1] < 1000])


def test_iterator_is_a_snapshot():
    plane, (a,) = plane_with((1, 1, 2, 2))
    it = iter(plane)
    b = Box((3, 3, 4, 4))
    plane.add(b)
    plane.remove(a)
    assert iter(it) is it
    assert list(it) == [a]
    assert next(it, "end") == "end"
    assert list(plane) == [b]
    assert type(it).__name__ == "PyPlaneIter" and not hasattr(_kestune, "PyPlaneIter")


@pytest.mark.parametrize(
    "objs",
    [
        lambda items: items,
        lambda items: tuple(items),
        lambda items: Seq(items),
    ],
)
def test_extend_takes_sequences(objs):
    items = [Box((1, 1, 2, 2)), Box((3, 3, 4, 4))]
    plane = _kestune.Plane((0, 0, 100, 100))
    plane.extend(objs(items))
    assert list(plane) == items


@pytest.mark.parametrize(
    "objs, exc, message",
    [
        ({Box((1, 1, 2, 2))}, TypeError, "argument 'objs': 'set' object cannot be converted to 'Sequence'"),
        (iter([Box((1, 1, 2, 2))]), TypeError,
         "argument 'objs': 'list_iterator' object cannot be converted to 'Sequence'"),
        ("ab", AttributeError, None),  # a str is a sequence of str, which have no box
        (LyingSequence(), IndexError, None),  # the claimed length is never reserved
    ],
)
def test_extend_errors(objs, exc, message):
    plane = _kestune.Plane((0, 0, 100, 100))
    with pytest.raises(exc) as info:
        plane.extend(objs)
    if message:
        assert str(info.value) == message
    assert len(plane) == 0


def test_failing_sequence_check_is_unraisable(monkeypatch):
    class Odd(metaclass=BrokenSequenceCheck):
        pass

    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: seen.append(u.exc_type))
    monkeypatch.setattr(collections.abc, "Sequence", Odd)
    plane = _kestune.Plane((0, 0, 100, 100))
    with pytest.raises(TypeError):
        plane.extend(object())
    assert seen == [RuntimeError]


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (([0, 0, 1, 1],), TypeError, "argument 'bbox': 'list' object cannot be converted to 'PyTuple'"),
        (((0, 0, 1),), TypeError, "argument 'bbox': expected tuple of length 4, but got tuple of length 3"),
        (((0, 0, 1, 1), 2**31), OverflowError, "argument 'gridsize': out of range integral type conversion attempted"),
        (((0, 0, 1, 1), 1.5), TypeError, "argument 'gridsize': 'float' object cannot be interpreted as an integer"),
    ],
)
def test_constructor_errors(args, exc, message):
    with pytest.raises(exc) as info:
        _kestune.Plane(*args)
    assert str(info.value) == message


def test_find_argument_error():
    with pytest.raises(TypeError, match="^argument 'bbox': "):
        _kestune.Plane((0, 0, 1, 1)).find([0, 0, 1, 1])


def test_gridsize_is_accepted_and_unused():
    plane = _kestune.Plane((0, 0, 10, 10), gridsize=-5)
    plane.add(Box((1, 1, 2, 2)))
    assert len(plane) == 1
    assert str(inspect.signature(_kestune.Plane)) == "(bbox, gridsize=50)"


def test_cycles_through_a_plane_are_collected():
    plane = _kestune.Plane((0, 0, 10, 10))
    holder = Box((1, 1, 2, 2))
    holder.plane = plane
    plane.add(holder)
    it = iter(plane)
    holder.it = it
    ref = weakref.ref(holder)
    del plane, holder, it
    gc.collect()
    assert ref() is None


def test_removed_entries_keep_their_objects_alive():
    plane = _kestune.Plane((0, 0, 10, 10))
    obj = Box((1, 1, 2, 2))
    ref = weakref.ref(obj)
    plane.add(obj)
    plane.remove(obj)
    del obj
    gc.collect()
    assert ref() is not None
    del plane
    gc.collect()
    assert ref() is None


def test_plane_is_final():
    with pytest.raises(TypeError):
        type("Sub", (_kestune.Plane,), {})
