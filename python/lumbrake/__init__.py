"""Companion package of the _kestune engine: the few Python classes the engine hands out, and CMap data."""

__all__ = ["psparser", "pdftypes", "psexceptions", "pdfexceptions"]
