"""PDF values handed out by the engine."""


class PDFObjRef:
    """An indirect reference ``objid genno R`` into a document."""

    __slots__ = ("doc", "objid", "genno")

    def __init__(self, doc, objid, genno=0):
        self.doc = doc
        self.objid = objid
        self.genno = genno

    def __repr__(self):
        return "<PDFObjRef:%d>" % (self.objid,)

    def __eq__(self, other):
        return (isinstance(other, PDFObjRef) and self.objid == other.objid
                and self.genno == other.genno)

    def __hash__(self):
        return hash(("PDFObjRef", self.objid, self.genno))

    def resolve(self, default=None):
        """Fetch the referenced object from the document, or return `default`."""
        if self.doc is None:
            return default
        try:
            return self.doc.getobj(self.objid)
        except Exception:
            return default
