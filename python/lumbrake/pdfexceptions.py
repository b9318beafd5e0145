"""Exceptions raised by the document layer."""

from .psexceptions import PSException


class PDFException(PSException):
    """Base class of every document-level error."""


class PDFNotImplementedError(PDFException):
    """The document uses a feature that is not supported."""
