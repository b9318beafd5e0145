"""Exceptions raised by the PostScript-syntax parsers."""


class PSException(Exception):
    """Base class of every PostScript-syntax error."""


class PSEOF(PSException):
    """The input ended where more was expected."""


class PSSyntaxError(PSException):
    """The input is not valid PostScript/PDF syntax."""


class PSTypeError(PSException):
    pass


class PSValueError(PSException):
    pass
