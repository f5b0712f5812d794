"""The text of a single-precision value: the shortest decimal that reads
back as the same 32 bits, as a dump shows it.

repr() of a Python float gives the shortest decimal for a double; a single
shown that way prints its widened double in full (0.1 as
0.10000000149011612), so the digits are searched for against the single.
"""
import functools
import struct

_SINGLE = struct.Struct("<f")
_BITS = struct.Struct("<I")
_EXPONENT = 0x7F800000
_FRACTION = 0x007FFFFF


@functools.lru_cache(maxsize=1 << 12)  # files of samples repeat their values
def single_text(bits):
    """The text of the single whose binary32 pattern is the integer bits: a
    NaN as nan(0x...) with all 32 bits, else the shortest decimal that
    float() and rounding to single read back as the same bits, written as
    repr() writes a float (inf, -0.0, 1.5, 1e-45, 3.4028235e+38)."""
    if bits & _EXPONENT == _EXPONENT and bits & _FRACTION:
        return f"nan(0x{bits:08x})"
    image = _BITS.pack(bits)
    (value,) = _SINGLE.unpack(image)
    # Fewer digits round to a subset of the decimals of more digits, so the
    # first count that reads back is the shortest; 9 always does.
    for digits in range(1, 9):
        text = repr(float(f"{value:.{digits}g}"))
        try:
            if _SINGLE.pack(float(text)) == image:
                return text
        except OverflowError:  # rounded up past the largest single
            pass
    return repr(float(f"{value:.9g}"))
