"""The text of a single-precision value: the shortest decimal that reads
back as the same 32 bits, as a dump shows it.

repr() of a Python float gives the shortest decimal for a double; a single
shown that way prints its widened double in full (0.1 as
0.10000000149011612), so the digits are searched for against the single.
"""
import functools
import math
import struct
from fractions import Fraction

_SINGLE = struct.Struct("<f")
_BITS = struct.Struct("<I")
_EXPONENT = 0x7F800000
_FRACTION = 0x007FFFFF


@functools.lru_cache(maxsize=1 << 12)  # files of samples repeat their values
def single_text(bits):
    """The text of the single whose binary32 pattern is the integer bits: a
    NaN as nan(0x...) with all 32 bits, else the shortest decimal that
    reads back as the same bits (see reads_back), written as repr() writes
    a float (inf, -0.0, 1.5, 1e-45, 3.4028235e+38)."""
    if bits & _EXPONENT == _EXPONENT and bits & _FRACTION:
        return f"nan(0x{bits:08x})"
    image = _BITS.pack(bits)
    (value,) = _SINGLE.unpack(image)
    # Fewer digits round to a subset of the decimals of more digits, so the
    # first count that reads back is the shortest; 9 always does.
    for digits in range(1, 9):
        text = repr(float(f"{value:.{digits}g}"))
        if reads_back(text, bits):
            return text
    return repr(float(f"{value:.9g}"))


def reads_back(text, bits):
    """True when the decimal text, rounded once to the nearest single (ties
    to even, as C's strtof does), is the single of pattern bits."""
    double = float(text)
    half_gap = _tie(double)
    if half_gap is not None and Fraction(text) != Fraction(double):
        # float() rounded the decimal onto the midpoint between two singles,
        # where rounding again would take the even one whichever side the
        # decimal lies on: step to the single on its side.
        step = math.copysign(math.ldexp(1.0, half_gap), double)
        double += step if abs(Fraction(text)) > abs(Fraction(double)) else -step
    try:
        return _SINGLE.pack(double) == _BITS.pack(bits)
    except OverflowError:  # rounds past the largest single: an infinity
        return _SINGLE.pack(math.copysign(math.inf, double)) == _BITS.pack(bits)


def _tie(double):
    """The power of two of half the gap between the singles around double
    when double lies exactly halfway between them (the largest single and
    2^128 included), else None."""
    if not math.isfinite(double) or double == 0.0:
        return None
    half_gap = math.frexp(double)[1] - 25 if abs(double) >= 2.0**-126 else -150
    scaled = math.ldexp(double, -half_gap)
    return half_gap if scaled.is_integer() and int(scaled) % 2 == 1 else None
