"""The value kinds of File.read_many and File.write_many."""
BYTE = "byte"
INT16 = "int16"
INT32 = "int32"
FLOAT = "float"
DOUBLE_AS_FLOAT = "double_as_float"  # reads only: a double in the file, a single in Python
FLOAT_AS_DOUBLE = "float_as_double"  # writes only: a single widened to a double in the file

# kind: (read function, getter, array type code of the values).
READS = {
    BYTE: ("ReadByte", "GetIntVal", "B"),
    INT16: ("ReadInt16", "GetIntVal", "h"),
    INT32: ("ReadInt32", "GetIntVal", "i"),
    FLOAT: ("ReadFloat", "GetFloatVal", "f"),
    DOUBLE_AS_FLOAT: ("ReadDoubleAsFloat", "GetFloatVal", "f"),
}

WRITES = {
    BYTE: "WriteByte",
    INT16: "WriteInt16",
    INT32: "WriteInt32",
    FLOAT: "WriteFloat",
    FLOAT_AS_DOUBLE: "WriteFloatAsDouble",
}
