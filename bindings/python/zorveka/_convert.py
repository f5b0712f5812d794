"""The ctypes layer's conversions of File values, made as the compiled core
makes them (bindings/python/src/core_convert.c): integers keep their low
bits, numbers become singles with OverflowError beyond the single range (as
struct.pack('<f') raises), and a NaN keeps every bit in both directions,
which neither a C conversion nor struct promises for a signalling NaN."""
import ctypes
import operator
import struct
import sys

from ._kinds import FLOAT, FLOAT_AS_DOUBLE

FLOAT_KINDS = (FLOAT, FLOAT_AS_DOUBLE)

def as_double(value):
    """A number as a Python float: int, float, or anything with __float__
    or __index__; TypeError for anything else (a str among them)."""
    if isinstance(value, (int, float)):
        return float(value)
    cls = type(value)
    if hasattr(cls, "__float__"):
        return float(value)
    if hasattr(cls, "__index__"):
        return float(operator.index(value))
    raise TypeError(f"must be real number, not {cls.__name__}")


def single_bits(number):
    """The 32 bits of the single nearest a float; OverflowError for a finite
    value that rounds to an infinity (struct's check); a NaN keeps its sign,
    the top 23 bits of its payload and its signalling bit."""
    if number != number:
        bits = struct.unpack("<Q", struct.pack("<d", number))[0]
        single = (bits >> 32 & 0x80000000) | 0x7F800000 | (bits >> 29 & 0x7FFFFF)
        if single & 0x7FFFFF == 0:
            single |= 0x400000
        return single
    return struct.unpack("<I", struct.pack("<f", number))[0]


def widen(bits):
    """The Python float of a single's 32 bits, a NaN's bits kept."""
    if bits & 0x7F800000 == 0x7F800000 and bits & 0x7FFFFF:
        wide = (bits & 0x80000000) << 32 | 0x7FF0000000000000 | (bits & 0x7FFFFF) << 29
        return struct.unpack("<d", struct.pack("<Q", wide))[0]
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def float_from_bits(bits):
    return ctypes.c_float.from_buffer_copy(struct.pack("<I", bits))


def write_argument(kind, value):
    """The argument a write of kind passes for value, which is what
    struct.pack takes for the kind's code and nothing else (no buffer, no
    ctypes object): the low bits of an integer, or a c_float of exact bits."""
    if kind in FLOAT_KINDS:
        return float_from_bits(single_bits(as_double(value)))
    if isinstance(value, float):
        raise TypeError("an integer is needed, not a float")
    return operator.index(value)


# A buffer's items decoded as numbers, as the compiled core decodes them:
# one native or little-endian item per format, read by class and size.
_SIGNED, _UNSIGNED = "bhilqn", "BHILQN?"
_PREFIXES = "@=<" if sys.byteorder == "little" else "@="
_BY_SIZE = {1: "b", 2: "h", 4: "i", 8: "q"}


def _items(view):
    """A view's bytes as a flat byte view: in place when they are
    contiguous, else a copy in C order."""
    return view.cast("B") if view.c_contiguous else memoryview(view.tobytes())


def write_arguments(kind, values):
    """The write arguments of values, a buffer of numbers or any iterable,
    converted one by one as they are taken."""
    arguments = buffer_arguments(kind, values)
    if arguments is None:
        arguments = (write_argument(kind, value) for value in values)
    return arguments


def buffer_arguments(kind, values):
    """The write arguments of a buffer's items in C order, or None when
    values is no buffer of numbers (then it is iterated as it is)."""
    try:
        view = memoryview(values)
    except TypeError:
        return None
    if view.ndim == 0:
        raise TypeError("write_many needs an iterable or a buffer of values, "
                        "not a 0-dimensional buffer")
    code = view.format[1:] if view.format[:1] and view.format[0] in _PREFIXES else view.format
    size = view.itemsize
    if len(code) != 1:
        return None
    if code in "fd":
        if size != (4 if code == "f" else 8):
            return None
        if kind not in FLOAT_KINDS:
            raise TypeError("write_many: an integer kind needs integers, not floats")
        data = _items(view)
        if code == "f":
            return (float_from_bits(bits) for bits in data.cast("I"))
        return (write_argument(kind, number) for number in data.cast("d"))
    if code not in _SIGNED + _UNSIGNED or size not in _BY_SIZE:
        return None
    cast = _BY_SIZE[size] if code in _SIGNED else _BY_SIZE[size].upper()
    items = _items(view).cast(cast)
    if kind in FLOAT_KINDS:
        return (write_argument(kind, number) for number in items)
    return iter(items)
