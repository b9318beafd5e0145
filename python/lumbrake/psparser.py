"""PostScript-syntax values handed out by the engine."""


class PSLiteral:
    """A literal name (``/Name`` in PDF syntax), held by its text."""

    __slots__ = ("name",)

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return "/%r" % (self.name,)

    def __eq__(self, other):
        return isinstance(other, PSLiteral) and self.name == other.name

    def __hash__(self):
        return hash(("PSLiteral", self.name))
