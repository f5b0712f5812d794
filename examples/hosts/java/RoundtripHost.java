// Loads ZORVEKA through JNA, writes the demo's three mixed records, reads them
// back value by value and prints them as roundtrip_host.c does; then reads the
// file again through a little-endian java.nio.ByteBuffer.
//
// usage: java -cp /usr/share/java/jna.jar:. RoundtripHost [library-path [data-file [--why-open-failed]]]
// With --why-open-failed, opens data-file (which must not exist) for reading
// and prints the OS error that OpenRead left (Native.getLastError).
// Escapes such as \u00e9 in data-file stand for their character: under a
// POSIX locale the JVM decodes its command line as ASCII, and a name outside
// ASCII reaches the program only so. JNA encodes the name in jna.encoding,
// else in the platform's native.encoding (ASCII under a POSIX locale, where
// every other character becomes '?'): run with -Djna.encoding=UTF-8 for
// Linux's UTF-8 names.
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import java.io.IOException;
import java.math.BigDecimal;
import java.math.MathContext;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Paths;
import java.util.regex.Pattern;

public final class RoundtripHost {
  /**
   * The declarations of zorveka.h: a Pointer for the handle (pointer-sized on
   * every JVM), byte and short for int8_t and int16_t, float (not double) for
   * the single arguments and GetFloatVal's result, and the file name as a
   * byte[] ending in 0 (Native.toByteArray), the narrow bytes C receives.
   */
  public interface Zorveka extends Library {
    Pointer OpenRead(byte[] fileName);
    Pointer OpenWrite(byte[] fileName);
    int Close(Pointer handle);
    int ReadByte(Pointer handle);
    int ReadInt16(Pointer handle);
    int ReadInt32(Pointer handle);
    int ReadFloat(Pointer handle);
    int ReadDoubleAsFloat(Pointer handle);
    int GetIntVal();
    float GetFloatVal();
    int WriteByte(Pointer handle, byte value);
    int WriteInt16(Pointer handle, short value);
    int WriteInt32(Pointer handle, int value);
    int WriteFloat(Pointer handle, float value);
    int WriteFloatAsDouble(Pointer handle, float value);
  }

  static final int OK = 0;
  static final int END_OF_FILE = -2;
  static final int RECORD_BYTES = 1 + 2 + 4 + 4 + 8;

  /** One record: a tag byte, a 16-bit count, a 32-bit id, a single and a single stored as a double. */
  record Fields(int tag, int count, int id, float single, float widened) {}

  static void check(String what, int status) {
    if (status != OK) fail(what + " failed with status " + status);
  }

  static void fail(String message) {
    System.err.println(message);
    System.exit(1);
  }

  /** C's %.<digits>g for the values printed here (no exponents). */
  static String g(float value, int digits) {
    BigDecimal rounded = new BigDecimal(value).round(new MathContext(digits)).stripTrailingZeros();
    return rounded.toPlainString();
  }

  static final Pattern ESCAPE = Pattern.compile("\\\\u([0-9a-fA-F]{4})");

  /** name with each escape such as \u00e9 replaced by its character. */
  static String unescape(String name) {
    return ESCAPE.matcher(name).replaceAll(m -> String.valueOf((char) Integer.parseInt(m.group(1), 16)));
  }

  public static void main(String[] args) throws IOException {
    String libraryPath = args.length > 0 ? args[0] : "libZORVEKA.so.1";
    String dataPath = args.length > 1 ? unescape(args[1]) : "roundtrip.bin";
    Zorveka z = Native.load(libraryPath, Zorveka.class);
    if (args.length > 2 && args[2].equals("--why-open-failed")) {
      // JNA saves errno (GetLastError() on Windows) after every call, per thread.
      Pointer missing = z.OpenRead(Native.toByteArray(dataPath));
      int error = Native.getLastError();
      if (missing != null) fail(dataPath + " exists");
      System.out.printf("OpenRead(%s) failed: error %d%n", dataPath, error);
      return;
    }

    Fields[] records = new Fields[3];
    for (int i = 0; i < records.length; ++i) {
      records[i] = new Fields(0xA0 + i, -1000 * (i + 1), 100000 * (i + 1) + i, 1.5f * (i + 1), 0.1f * (i + 1));
    }

    Pointer out = z.OpenWrite(Native.toByteArray(dataPath));
    if (out == null) fail("cannot create " + dataPath);
    for (Fields r : records) {
      check("WriteByte", z.WriteByte(out, (byte) r.tag()));
      check("WriteInt16", z.WriteInt16(out, (short) r.count()));
      check("WriteInt32", z.WriteInt32(out, r.id()));
      check("WriteFloat", z.WriteFloat(out, r.single()));
      check("WriteFloatAsDouble", z.WriteFloatAsDouble(out, r.widened()));
    }
    if (z.Close(out) != 0) fail("Close failed");

    Pointer in = z.OpenRead(Native.toByteArray(dataPath));
    if (in == null) fail("cannot open " + dataPath);
    int count = 0;
    for (;; ++count) {
      int status = z.ReadByte(in);
      if (status == END_OF_FILE) break;
      check("ReadByte", status);
      int tag = z.GetIntVal();
      check("ReadInt16", z.ReadInt16(in));
      int int16 = z.GetIntVal();
      check("ReadInt32", z.ReadInt32(in));
      int id = z.GetIntVal();
      check("ReadFloat", z.ReadFloat(in));
      float single = z.GetFloatVal();
      check("ReadDoubleAsFloat", z.ReadDoubleAsFloat(in));
      float widened = z.GetFloatVal();
      System.out.printf("record %d: byte=%d int16=%d int32=%d float=%s double-as-float=%s%n", count, tag, int16,
          id, g(single, 6), g(widened, 9));
      Fields read = new Fields(tag, int16, id, single, widened);
      if (count >= records.length || !read.equals(records[count])) {
        fail("record " + count + " read back differs from what was written");
      }
    }
    z.Close(in);
    if (count != records.length) fail("read " + count + " records, wrote " + records.length);

    // The same file as Java itself reads little-endian values. Java's own
    // file API encodes names in sun.jnu.encoding, which the locale fixes and no
    // option changes: under a POSIX locale it cannot name a file outside ASCII.
    byte[] image;
    try {
      image = Files.readAllBytes(Paths.get(dataPath));
    } catch (InvalidPathException e) {
      System.out.println("java.nio cannot name " + dataPath + " in " + System.getProperty("sun.jnu.encoding")
          + ": not read again");
      return;
    }
    ByteBuffer bytes = ByteBuffer.wrap(image).order(ByteOrder.LITTLE_ENDIAN);
    if (bytes.remaining() != RECORD_BYTES * records.length) fail("the file has " + bytes.remaining() + " bytes");
    for (int i = 0; i < records.length; ++i) {
      int tag = Byte.toUnsignedInt(bytes.get());
      short int16 = bytes.getShort();
      int id = bytes.getInt();
      float single = bytes.getFloat();
      double widened = bytes.getDouble();
      Fields r = records[i];
      if (tag != r.tag() || int16 != r.count() || id != r.id() || Float.compare(single, r.single()) != 0
          || widened != (double) r.widened()) {
        fail("record " + i + " as ByteBuffer reads it differs from what was written");
      }
    }
    System.out.println("java.nio.ByteBuffer in little-endian order reads the same " + records.length + " records");
  }
}
