"""Layout objects show Python exactly what they showed when the golden dumps were made: class
dictionaries, and for every item of a few documents its attribute dictionary, properties, repr,
text and length, read in different orders (the attribute dictionary first, the properties first,
or the attribute `text` first) with the same result. Fixture documents are compared line by line;
corpus pages (skipped without the corpus) by digest."""
import gzip
import json
import os

import pytest

import _kestune
import layout_dump
from helpers import corpus_missing, find_corpus, fixture_path

GOLDEN = fixture_path("layout", "objects.golden.json.gz")
CORPUS = find_corpus()
ORDERS = ["dict", "props", "text"]

with gzip.open(GOLDEN, "rt", encoding="utf-8") as _f:
    EXPECTED = json.load(_f)

DOCUMENTS = layout_dump.golden_documents(fixture_path, lambda rel: os.path.join(CORPUS, rel))


def test_class_dictionaries():
    first = _kestune.extract_pages_from_path(fixture_path("layout", "features.pdf"))[0]
    assert layout_dump.class_surface(type(iter(first))) == EXPECTED["classes"]


def test_every_document_is_pinned():
    assert sorted(key for key, *_ in DOCUMENTS) == sorted(EXPECTED["documents"])


@pytest.mark.parametrize("key,path,kwargs,full", DOCUMENTS, ids=[d[0] for d in DOCUMENTS])
def test_items_as_pinned(key, path, kwargs, full):
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    expected = EXPECTED["documents"][key]
    for order in ORDERS:
        pages = layout_dump.dump_document(path, kwargs, order)
        if full:
            assert len(pages) == len(expected["pages"])
            for got, want in zip(pages, expected["pages"]):
                assert len(got) == len(want), order
                for line_got, line_want in zip(got, want):
                    assert line_got == line_want, order
        else:
            assert [len(p) for p in pages] == expected["items"], order
            assert [layout_dump.page_digest(p) for p in pages] == expected["digests"], order
