"""NumberTree over document objects and over Python containers, with cycles and broken parts."""
import inspect

import pytest

import _kestune
from helpers import fixture_path
from lumbrake.pdftypes import PDFObjRef

TREE = fixture_path("python", "number_tree.pdf")


@pytest.fixture(scope="module")
def doc():
    return _kestune.PDFDocument.from_path(TREE)


def test_tree_read_through_references(doc):
    tree = _kestune.NumberTree(doc.catalog["PageLabels"])
    # Kid 11 points back at the root (read once), its name key is skipped, the key behind a
    # reference is resolved, the odd last item is ignored, the value 13 0 R stays a reference, and
    # kid 30, a reference to itself, gives nothing.
    expected = [(0, b"a"), (1, b"b"), (2, b"c"), (5, PDFObjRef(doc, 13)), (9, b"keyref")]
    assert tree.values == expected
    assert list(tree) == expected
    assert tree.lookup(9) == b"keyref"
    assert tree.lookup(5) == PDFObjRef(doc, 13)
    assert tree.lookup(3) is None and tree.lookup(100) is None and tree.lookup(-1) is None


def test_self_reference_object_resolves_to_itself(doc):
    # The object behind kid 30 is the reference 30 0 R: resolving it never ends by itself.
    assert doc.getobj(30) == PDFObjRef(doc, 30)
    assert _kestune.NumberTree(doc.getobj(30)).values == []


class Ref:
    """A reference object: has objid and resolve."""

    def __init__(self, objid, target, fail=False):
        self.objid = objid
        self.target = target
        self.fail = fail
        self.calls = 0

    def resolve(self):
        self.calls += 1
        if self.fail:
            raise RuntimeError("cannot resolve")
        return self.target


class Loop:
    """A reference whose resolve gives itself, forever."""

    objid = "not an int"

    def resolve(self):
        return self


def cyclic_tree():
    root = {"Nums": [1, "one"]}
    root["Kids"] = [{"Nums": [2, "two"], "Kids": [root]}, root]
    return root


def deep_tree(depth):
    node = {"Nums": [depth, "leaf"]}
    for i in range(depth):
        node = {"Kids": [node]}
    return node


@pytest.mark.parametrize(
    "obj, values",
    [
        ({"Nums": [1, "a", 2, "b"]}, [(1, "a"), (2, "b")]),
        ({"Nums": (1, "a", 2)}, [(1, "a")]),  # an odd last item is ignored
        ({"Nums": [1, "a", "x", "b", 2.0, "c", True, "d", 3, "e"]}, [(1, "a"), (1, "d"), (3, "e")]),
        ({"Nums": [1]}, []),
        ({"Nums": "1a2b"}, []),  # text is no array
        ({"Nums": b"\x01\x02"}, []),
        ({"Nums": 5}, []),
        ({"Nums": [2**63, "big", -2**63, "small"]}, [(-2**63, "small")]),
        ({"Nums": [1, "a"], "Kids": [{"Nums": [0, "k"]}]}, [(1, "a"), (0, "k")]),  # own pairs first
        ({"Kids": [{"Nums": [1, "x"]}, 7, None, "s", {"Kids": "no"}, {"Nums": [2, "y"]}]}, [(1, "x"), (2, "y")]),
        ({"Kids": Ref(1, [{"Nums": [4, "via ref"]}])}, [(4, "via ref")]),
        ({"Nums": Ref(1, [Ref(2, 6), "v"])}, [(6, "v")]),
        ({"Nums": [Ref(1, None, fail=True), "v", 2, "w"]}, [(2, "w")]),
        (Ref(1, Ref(2, Ref(3, {"Nums": [1, "chain"]}))), [(1, "chain")]),
        (Ref(1, None, fail=True), []),
        (Loop(), []),  # resolution gives up after a bounded number of hops
        ({"Kids": [Loop(), {"Nums": [1, "after"]}]}, [(1, "after")]),
        (None, []),
        ([1, "a"], []),
        (cyclic_tree(), [(1, "one"), (2, "two")]),  # cycles of plain containers are cut
        (deep_tree(50), [(50, "leaf")]),
        (deep_tree(100000), []),  # far deeper than any real tree: not followed
    ],
)
def test_python_trees(obj, values):
    assert _kestune.NumberTree(obj).values == values


def test_references_are_read_once_by_object_number():
    leaf = {"Nums": [1, "a"]}
    first, second = Ref(7, leaf), Ref(7, {"Nums": [2, "b"]})
    tree = _kestune.NumberTree({"Kids": [first, second, Ref(8, leaf)]})
    assert tree.values == [(1, "a")]  # 7 seen once; 8 leads to a dictionary already read
    assert second.calls == 0


def test_shared_subtrees_cost_one_visit_each():
    # 60 levels, each with two kids pointing at the same next level: 2**60 paths, 60 nodes.
    node = {"Nums": [1, "bottom"]}
    for _ in range(60):
        node = {"Kids": [node, node]}
    assert _kestune.NumberTree(node).values == [(1, "bottom")]


def test_values_are_recomputed():
    nums = [1, "a"]
    tree = _kestune.NumberTree({"Nums": nums})
    assert tree.values == [(1, "a")]
    nums += [2, "b"]
    assert tree.values == [(1, "a"), (2, "b")]
    assert tree.values is not tree.values


def test_lookup_assumes_ascending_keys():
    tree = _kestune.NumberTree({"Nums": [5, "five", 1, "one", 1, "again"]})
    assert tree.values == [(5, "five"), (1, "one"), (1, "again")]
    assert tree.lookup(1) is None  # the scan stopped at 5
    assert tree.lookup(5) == "five"


@pytest.mark.parametrize("key, exc", [("1", TypeError), (1.0, TypeError), (2**64, OverflowError)])
def test_lookup_key_errors(key, exc):
    with pytest.raises(exc):
        _kestune.NumberTree({}).lookup(key)


def test_attribute_errors_propagate():
    class Hostile:
        def __getattr__(self, name):
            raise RuntimeError("broken " + name)

    with pytest.raises(RuntimeError, match="broken objid"):
        _kestune.NumberTree(Hostile()).values
    with pytest.raises(RuntimeError, match="broken objid"):
        _kestune.NumberTree({"Kids": [Hostile()]}).lookup(1)


def test_item_errors_propagate():
    class BadList(list):
        def __getitem__(self, i):
            raise KeyError("item")

    with pytest.raises(KeyError):
        _kestune.NumberTree({"Nums": BadList([1, "a"])}).values


def test_docstrings():
    assert _kestune.NumberTree.__doc__ == "Number tree for PDF name/number trees."
    assert str(inspect.signature(_kestune.NumberTree)) == "(obj)"
    assert str(inspect.signature(_kestune.NumberTree.lookup)) == "(self, /, key)"
    assert str(inspect.signature(_kestune.NumberTree({}).lookup)) == "(key)"
