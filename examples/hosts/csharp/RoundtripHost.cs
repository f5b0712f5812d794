// Loads ZORVEKA through P/Invoke, writes the demo's three mixed records, reads
// them back value by value and prints them as roundtrip_host.c does; then
// checks the file against System.IO.BinaryReader and BinaryWriter.
//
// usage: mono RoundtripHost.exe [data-file [--why-open-failed]]
// With --why-open-failed, opens data-file (which must not exist) for reading
// and prints the OS error that OpenRead left (Marshal.GetLastWin32Error).
// The library is found by name: ZORVEKA.dll on Windows; on Linux the dllmap of
// RoundtripHost.exe.config names libZORVEKA.so.1, which the loader looks up
// on LD_LIBRARY_PATH and in the system folders.
using System;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;

static class Zorveka {
  const string Library = "ZORVEKA";

  public const int Ok = 0;
  public const int EndOfFile = -2;

  // The declarations of zorveka.h: cdecl (the default, Winapi, is stdcall on
  // 32-bit Windows); IntPtr for the pointer-sized handle; sbyte and short for
  // int8_t and int16_t; float, not double, for the single arguments and
  // GetFloatVal's result; the file name marshalled as narrow (Ansi) bytes
  // with a terminating NUL. SetLastError keeps the OS error of a failed open
  // for Marshal.GetLastWin32Error: GetLastError() on Windows, errno on Mono
  // and .NET elsewhere.
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, ExactSpelling = true,
             SetLastError = true)]
  public static extern IntPtr OpenRead(string fileName);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, ExactSpelling = true,
             SetLastError = true)]
  public static extern IntPtr OpenWrite(string fileName);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int Close(IntPtr handle);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int ReadByte(IntPtr handle);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int ReadInt16(IntPtr handle);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int ReadInt32(IntPtr handle);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int ReadFloat(IntPtr handle);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int ReadDoubleAsFloat(IntPtr handle);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int GetIntVal();
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern float GetFloatVal();
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int WriteByte(IntPtr handle, sbyte value);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int WriteInt16(IntPtr handle, short value);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int WriteInt32(IntPtr handle, int value);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int WriteFloat(IntPtr handle, float value);
  [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
  public static extern int WriteFloatAsDouble(IntPtr handle, float value);
}

// One record: a tag byte, a 16-bit count, a 32-bit id, a single and a single
// stored as a double.
struct Fields {
  public int Tag;
  public int Count;
  public int Id;
  public float Single;
  public float Widened;

  public Fields(int tag, int count, int id, float single, float widened) {
    Tag = tag;
    Count = count;
    Id = id;
    Single = single;
    Widened = widened;
  }
}

static class RoundtripHost {
  static void Fail(string message) {
    Console.Error.WriteLine(message);
    Environment.Exit(1);
  }

  static void Check(string what, int status) {
    if (status != Zorveka.Ok) Fail(what + " failed with status " + status);
  }

  // C's %<digits>g for the values printed here: the shortest form that
  // keeps digits significant digits.
  static string G(float value, int digits) {
    return ((double)value).ToString("G" + digits, CultureInfo.InvariantCulture);
  }

  static int Main(string[] args) {
    string dataPath = args.Length > 0 ? args[0] : "roundtrip.bin";
    if (args.Length > 1 && args[1] == "--why-open-failed") {
      IntPtr missing = Zorveka.OpenRead(dataPath);
      int error = Marshal.GetLastWin32Error();
      if (missing != IntPtr.Zero) Fail(dataPath + " exists");
      Console.WriteLine("OpenRead({0}) failed: error {1}", dataPath, error);
      return 0;
    }

    var records = new Fields[3];
    for (int i = 0; i < records.Length; ++i) {
      // The casts round to single precision where C would (C# may keep
      // float arithmetic wider).
      float single = (float)(1.5f * (i + 1));
      float widened = (float)(0.1f * (i + 1));
      records[i] = new Fields(0xA0 + i, -1000 * (i + 1), 100000 * (i + 1) + i, single, widened);
    }

    IntPtr output = Zorveka.OpenWrite(dataPath);
    if (output == IntPtr.Zero) Fail("cannot create " + dataPath);
    foreach (Fields r in records) {
      Check("WriteByte", Zorveka.WriteByte(output, unchecked((sbyte)r.Tag)));
      Check("WriteInt16", Zorveka.WriteInt16(output, (short)r.Count));
      Check("WriteInt32", Zorveka.WriteInt32(output, r.Id));
      Check("WriteFloat", Zorveka.WriteFloat(output, r.Single));
      Check("WriteFloatAsDouble", Zorveka.WriteFloatAsDouble(output, r.Widened));
    }
    if (Zorveka.Close(output) != 0) Fail("Close failed");

    IntPtr input = Zorveka.OpenRead(dataPath);
    if (input == IntPtr.Zero) Fail("cannot open " + dataPath);
    int count = 0;
    for (;; ++count) {
      int status = Zorveka.ReadByte(input);
      if (status == Zorveka.EndOfFile) break;
      Check("ReadByte", status);
      int tag = Zorveka.GetIntVal();
      Check("ReadInt16", Zorveka.ReadInt16(input));
      int int16 = Zorveka.GetIntVal();
      Check("ReadInt32", Zorveka.ReadInt32(input));
      int id = Zorveka.GetIntVal();
      Check("ReadFloat", Zorveka.ReadFloat(input));
      float single = Zorveka.GetFloatVal();
      Check("ReadDoubleAsFloat", Zorveka.ReadDoubleAsFloat(input));
      float widened = Zorveka.GetFloatVal();
      Console.WriteLine("record {0}: byte={1} int16={2} int32={3} float={4} double-as-float={5}", count, tag,
                        int16, id, G(single, 6), G(widened, 9));
      if (count >= records.Length || !records[count].Equals(new Fields(tag, int16, id, single, widened))) {
        Fail("record " + count + " read back differs from what was written");
      }
    }
    Zorveka.Close(input);
    if (count != records.Length) Fail("read " + count + " records, wrote " + records.Length);

    // The same values as .NET itself reads and writes them.
    byte[] bytes = File.ReadAllBytes(dataPath);
    using (var reader = new BinaryReader(new MemoryStream(bytes))) {
      foreach (Fields r in records) {
        if (reader.ReadByte() != r.Tag || reader.ReadInt16() != r.Count || reader.ReadInt32() != r.Id ||
            reader.ReadSingle() != r.Single || reader.ReadDouble() != (double)r.Widened) {
          Fail("BinaryReader reads other values than were written");
        }
      }
      if (reader.BaseStream.Position != bytes.Length) Fail("the file is longer than the records");
    }
    var written = new MemoryStream();
    using (var writer = new BinaryWriter(written)) {
      foreach (Fields r in records) {
        writer.Write(unchecked((sbyte)r.Tag));
        writer.Write((short)r.Count);
        writer.Write(r.Id);
        writer.Write(r.Single);
        writer.Write((double)r.Widened);
      }
    }
    if (!written.ToArray().SequenceEqual(bytes)) Fail("BinaryWriter writes other bytes than ZORVEKA");
    Console.WriteLine("BinaryReader reads the same {0} records, BinaryWriter writes the same {1} bytes",
                      records.Length, bytes.Length);
    return 0;
  }
}
