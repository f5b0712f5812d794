"""Record layouts of a dump: a string of field letters, one per value of a
record, read with the library's typed reads. The native command parses
them too; these are checked before it runs, and name read_records()'s
columns."""
from ._kinds import BYTE, DOUBLE_AS_FLOAT, FLOAT, INT16, INT32

# letter: (read kind, bytes in the file, column name, widest text of a value).
FIELDS = {
    "b": (BYTE, 1, "byte", len("255")),
    "h": (INT16, 2, "int16", len("-32768")),
    "i": (INT32, 4, "int32", len("-2147483648")),
    "f": (FLOAT, 4, "float", len("nan(0x7fc00000)")),
    # The double's column says that it shows the double narrowed to a single.
    "d": (DOUBLE_AS_FLOAT, 8, "double_as_float", len("nan(0x7fc00000)")),
}
FLOAT_KINDS = (FLOAT, DOUBLE_AS_FLOAT)


class Layout:
    """One record: its fields' letters, read kinds, size in bytes, column
    names, and runs (kind, first column, count) of equal adjacent kinds."""

    def __init__(self, text):
        """Parses letters separated by spaces, commas or nothing ("b h i f d",
        "bhifd"); raises ValueError for an unknown letter or no letter."""
        self.letters = [c for c in text if not c.isspace() and c != ","]
        if not self.letters:
            raise ValueError(f"layout {text!r} has no field")
        for letter in self.letters:
            if letter not in FIELDS:
                raise ValueError(f"layout {text!r}: unknown field {letter!r} (use b byte, "
                                 f"h int16, i int32, f float, d double read as a float)")
        self.text = " ".join(self.letters)
        self.kinds = [FIELDS[c][0] for c in self.letters]
        self.size = sum(FIELDS[c][1] for c in self.letters)
        self.widths = [FIELDS[c][3] for c in self.letters]
        self.names = _column_names([FIELDS[c][2] for c in self.letters])
        self.runs = []
        for column, kind in enumerate(self.kinds):
            if self.runs and self.runs[-1][0] == kind:
                self.runs[-1][2] += 1
            else:
                self.runs.append([kind, column, 1])

    def __repr__(self):
        return f"Layout({self.text!r})"


def _column_names(names):
    """The names, each one that occurs more than once numbered from 1 (float_1, float_2)."""
    seen = {}
    numbered = []
    for name in names:
        seen[name] = seen.get(name, 0) + 1
        numbered.append(f"{name}_{seen[name]}" if names.count(name) > 1 else name)
    return numbered
