//! Calls ZORVEKA from Rust through `extern "C"` declarations, writes the
//! demo's three mixed records, reads them back value by value and prints them
//! as roundtrip_host.c does; then reads the file again with `from_le_bytes`.
//!
//! usage: roundtrip_host [data-file]
//! Built with rustc alone: `rustc --edition 2021 -L <folder of libZORVEKA.so>
//! roundtrip_host.rs`; the loader finds libZORVEKA.so.1 on LD_LIBRARY_PATH or
//! in the system folders.
use std::ffi::CString;
use std::fmt;
use std::io;
use std::process::ExitCode;
use std::sync::Mutex;

/// The declarations of zorveka.h: a pointer to an opaque type for the handle,
/// `i8`/`i16`/`i32` for `int8_t`/`int16_t`/`int32_t`, `f32` (not `f64`) for
/// the single arguments and `GetFloatVal`'s result, a NUL-terminated
/// `*const c_char` file name. rustc checks none of it against the library.
mod ffi {
    use std::os::raw::c_char;

    #[repr(C)]
    pub struct ZorvekaStream {
        _opaque: [u8; 0],
    }
    pub type ZorvekaHandle = *mut ZorvekaStream;
    pub type ZorvekaStatus = i32;

    pub const ZORVEKA_OK: ZorvekaStatus = 0;
    pub const ZORVEKA_END_OF_FILE: ZorvekaStatus = -2;

    #[link(name = "ZORVEKA")]
    extern "C" {
        pub fn OpenRead(file_name: *const c_char) -> ZorvekaHandle;
        pub fn OpenWrite(file_name: *const c_char) -> ZorvekaHandle;
        pub fn Close(handle: ZorvekaHandle) -> i32;
        pub fn ReadByte(handle: ZorvekaHandle) -> ZorvekaStatus;
        pub fn ReadInt16(handle: ZorvekaHandle) -> ZorvekaStatus;
        pub fn ReadInt32(handle: ZorvekaHandle) -> ZorvekaStatus;
        pub fn ReadFloat(handle: ZorvekaHandle) -> ZorvekaStatus;
        pub fn ReadDoubleAsFloat(handle: ZorvekaHandle) -> ZorvekaStatus;
        pub fn GetIntVal() -> i32;
        pub fn GetFloatVal() -> f32;
        pub fn WriteByte(handle: ZorvekaHandle, value: i8) -> ZorvekaStatus;
        pub fn WriteInt16(handle: ZorvekaHandle, value: i16) -> ZorvekaStatus;
        pub fn WriteInt32(handle: ZorvekaHandle, value: i32) -> ZorvekaStatus;
        pub fn WriteFloat(handle: ZorvekaHandle, value: f32) -> ZorvekaStatus;
        pub fn WriteFloatAsDouble(handle: ZorvekaHandle, value: f32) -> ZorvekaStatus;
    }
}

/// What went wrong in a call of the library.
#[derive(Debug)]
pub enum Error {
    /// The name holds a NUL byte (InvalidInput), or the library could not
    /// open the file: the OS error that the open left (errno, GetLastError).
    Open(String, io::Error),
    /// A read or write returned this status.
    Status(&'static str, ffi::ZorvekaStatus),
    /// Close could not write out the pending bytes or close the file.
    Close,
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        match self {
            Error::Open(name, error) => write!(f, "cannot open {name}: {error}"),
            Error::Status(what, status) => write!(f, "{what} failed with status {status}"),
            Error::Close => write!(f, "Close failed"),
        }
    }
}

/// Guards each read together with the getter of its value: the two value
/// slots are process-wide, so a read on another thread between the two calls
/// would replace the value.
static SLOTS: Mutex<()> = Mutex::new(());

/// An open stream of the library. Dropping it closes the handle and ignores
/// the result (a destructor cannot report it); call `close` to learn whether
/// the pending bytes reached the file.
pub struct Stream {
    handle: ffi::ZorvekaHandle,
}

impl Stream {
    fn open(name: &str, open: unsafe extern "C" fn(*const std::os::raw::c_char) -> ffi::ZorvekaHandle)
        -> Result<Stream, Error> {
        let c_name = CString::new(name)
            .map_err(|e| Error::Open(name.to_owned(), io::Error::new(io::ErrorKind::InvalidInput, e)))?;
        // SAFETY: c_name is a NUL-terminated string that outlives the call.
        let handle = unsafe { open(c_name.as_ptr()) };
        if handle.is_null() {
            // Right after the call, before anything else can change errno.
            return Err(Error::Open(name.to_owned(), io::Error::last_os_error()));
        }
        Ok(Stream { handle })
    }

    /// Opens an existing file for reading.
    pub fn open_read(name: &str) -> Result<Stream, Error> {
        Stream::open(name, ffi::OpenRead)
    }

    /// Creates or truncates a file and opens it for writing.
    pub fn open_write(name: &str) -> Result<Stream, Error> {
        Stream::open(name, ffi::OpenWrite)
    }

    /// Closes the stream, saying whether its bytes reached the file.
    pub fn close(mut self) -> Result<(), Error> {
        let handle = std::mem::replace(&mut self.handle, std::ptr::null_mut());
        // SAFETY: handle came from OpenRead or OpenWrite and is closed only here.
        if unsafe { ffi::Close(handle) } == 0 { Ok(()) } else { Err(Error::Close) }
    }

    /// One read and its getter under SLOTS; None at end of file.
    fn read<T>(&mut self, what: &'static str, read: unsafe extern "C" fn(ffi::ZorvekaHandle) -> ffi::ZorvekaStatus,
        get: unsafe extern "C" fn() -> T) -> Result<Option<T>, Error> {
        let _slots = SLOTS.lock().unwrap_or_else(|poisoned| poisoned.into_inner());
        // SAFETY: self.handle is open for as long as self lives.
        match unsafe { read(self.handle) } {
            ffi::ZORVEKA_OK => Ok(Some(unsafe { get() })),
            ffi::ZORVEKA_END_OF_FILE => Ok(None),
            status => Err(Error::Status(what, status)),
        }
    }

    /// Reads one byte, 0..=255; None at end of file.
    pub fn read_byte(&mut self) -> Result<Option<i32>, Error> {
        self.read("ReadByte", ffi::ReadByte, ffi::GetIntVal)
    }

    /// Reads a little-endian 16-bit integer; None at end of file.
    pub fn read_i16(&mut self) -> Result<Option<i32>, Error> {
        self.read("ReadInt16", ffi::ReadInt16, ffi::GetIntVal)
    }

    /// Reads a little-endian 32-bit integer; None at end of file.
    pub fn read_i32(&mut self) -> Result<Option<i32>, Error> {
        self.read("ReadInt32", ffi::ReadInt32, ffi::GetIntVal)
    }

    /// Reads a single, every bit kept; None at end of file.
    pub fn read_f32(&mut self) -> Result<Option<f32>, Error> {
        self.read("ReadFloat", ffi::ReadFloat, ffi::GetFloatVal)
    }

    /// Reads a double rounded to a single; None at end of file.
    pub fn read_f64_as_f32(&mut self) -> Result<Option<f32>, Error> {
        self.read("ReadDoubleAsFloat", ffi::ReadDoubleAsFloat, ffi::GetFloatVal)
    }

    fn written(what: &'static str, status: ffi::ZorvekaStatus) -> Result<(), Error> {
        if status == ffi::ZORVEKA_OK { Ok(()) } else { Err(Error::Status(what, status)) }
    }

    // SAFETY of the writes: self.handle is open for as long as self lives.

    /// Writes the low 8 bits of value.
    pub fn write_i8(&mut self, value: i8) -> Result<(), Error> {
        Stream::written("WriteByte", unsafe { ffi::WriteByte(self.handle, value) })
    }

    /// Writes a little-endian 16-bit integer.
    pub fn write_i16(&mut self, value: i16) -> Result<(), Error> {
        Stream::written("WriteInt16", unsafe { ffi::WriteInt16(self.handle, value) })
    }

    /// Writes a little-endian 32-bit integer.
    pub fn write_i32(&mut self, value: i32) -> Result<(), Error> {
        Stream::written("WriteInt32", unsafe { ffi::WriteInt32(self.handle, value) })
    }

    /// Writes a single's four bytes.
    pub fn write_f32(&mut self, value: f32) -> Result<(), Error> {
        Stream::written("WriteFloat", unsafe { ffi::WriteFloat(self.handle, value) })
    }

    /// Writes a single widened exactly to a double.
    pub fn write_f32_as_f64(&mut self, value: f32) -> Result<(), Error> {
        Stream::written("WriteFloatAsDouble", unsafe { ffi::WriteFloatAsDouble(self.handle, value) })
    }
}

impl Drop for Stream {
    fn drop(&mut self) {
        if !self.handle.is_null() {
            // SAFETY: the handle is open; close() leaves a null one behind.
            unsafe { ffi::Close(self.handle) };
        }
    }
}

/// One record: a tag byte, a 16-bit count, a 32-bit id, a single and a single
/// stored as a double. Equal when the integers and the singles' bits are.
#[derive(Clone, Copy, Debug)]
struct Fields {
    tag: i32,
    count: i32,
    id: i32,
    single: f32,
    widened: f32,
}

impl PartialEq for Fields {
    fn eq(&self, other: &Fields) -> bool {
        (self.tag, self.count, self.id, self.single.to_bits(), self.widened.to_bits())
            == (other.tag, other.count, other.id, other.single.to_bits(), other.widened.to_bits())
    }
}

/// C's `%.<digits>g` for the values printed here (no exponents): the exponent
/// after rounding to `digits` significant digits, then as many decimals as
/// leave `digits` digits, trailing zeros removed.
fn g(value: f32, digits: usize) -> String {
    let scientific = format!("{:.*e}", digits - 1, value);
    let exponent: i32 = scientific[scientific.find('e').unwrap() + 1..].parse().unwrap();
    let decimals = (digits as i32 - 1 - exponent).max(0) as usize;
    let text = format!("{:.*}", decimals, value);
    if text.contains('.') { text.trim_end_matches('0').trim_end_matches('.').to_owned() } else { text }
}

fn write_records(name: &str, records: &[Fields]) -> Result<(), Error> {
    let mut out = Stream::open_write(name)?;
    for r in records {
        out.write_i8(r.tag as i8)?; // `as` keeps the low 8 bits
        out.write_i16(r.count as i16)?;
        out.write_i32(r.id)?;
        out.write_f32(r.single)?;
        out.write_f32_as_f64(r.widened)?;
    }
    out.close()
}

/// Reads records to the end of the file, printing each as the C host does.
fn read_records(name: &str) -> Result<Vec<Fields>, Error> {
    let mut input = Stream::open_read(name)?;
    let mut read = Vec::new();
    // A record cut short reads as a missing value: report it as end of file in its middle.
    let cut = |what| Error::Status(what, ffi::ZORVEKA_END_OF_FILE);
    while let Some(tag) = input.read_byte()? {
        let count = input.read_i16()?.ok_or_else(|| cut("ReadInt16"))?;
        let id = input.read_i32()?.ok_or_else(|| cut("ReadInt32"))?;
        let single = input.read_f32()?.ok_or_else(|| cut("ReadFloat"))?;
        let widened = input.read_f64_as_f32()?.ok_or_else(|| cut("ReadDoubleAsFloat"))?;
        println!("record {}: byte={tag} int16={count} int32={id} float={} double-as-float={}", read.len(),
            g(single, 6), g(widened, 9));
        read.push(Fields { tag, count, id, single, widened });
    }
    input.close()?;
    Ok(read)
}

/// The file as Rust itself reads little-endian values, 19 bytes a record.
fn check_with_from_le_bytes(name: &str, records: &[Fields]) -> Result<(), String> {
    let bytes = std::fs::read(name).map_err(|e| format!("cannot read {name}: {e}"))?;
    if bytes.len() != 19 * records.len() {
        return Err(format!("the file has {} bytes", bytes.len()));
    }
    for (i, (chunk, r)) in bytes.chunks_exact(19).zip(records).enumerate() {
        let widened = f64::from_le_bytes(chunk[11..19].try_into().unwrap());
        let native = Fields {
            tag: i32::from(chunk[0]),
            count: i32::from(i16::from_le_bytes([chunk[1], chunk[2]])),
            id: i32::from_le_bytes(chunk[3..7].try_into().unwrap()),
            single: f32::from_le_bytes(chunk[7..11].try_into().unwrap()),
            widened: widened as f32,
        };
        if native != *r || widened != f64::from(r.widened) {
            return Err(format!("record {i} as from_le_bytes reads it differs from what was written"));
        }
    }
    Ok(())
}

fn run(name: &str) -> Result<(), String> {
    // f32 arithmetic rounds each operation to a single, as C's does.
    let records: Vec<Fields> = (0..3)
        .map(|i| Fields {
            tag: 0xA0 + i,
            count: -1000 * (i + 1),
            id: 100000 * (i + 1) + i,
            single: 1.5f32 * (i + 1) as f32,
            widened: 0.1f32 * (i + 1) as f32,
        })
        .collect();
    write_records(name, &records).map_err(|e| e.to_string())?;
    let read = read_records(name).map_err(|e| e.to_string())?;
    if read != records {
        return Err("the records read back differ from those written".to_owned());
    }
    check_with_from_le_bytes(name, &records)?;
    println!("from_le_bytes reads the same {} records", records.len());
    Ok(())
}

fn main() -> ExitCode {
    let name = std::env::args().nth(1).unwrap_or_else(|| "roundtrip.bin".to_owned());
    if std::env::args().nth(2).as_deref() == Some("--why-open-failed") {
        return match Stream::open_read(&name) {
            Err(Error::Open(_, error)) if error.raw_os_error().is_some() => {
                let code = error.raw_os_error().unwrap_or_default();
                println!("OpenRead({name}) failed: error {code} ({error})");
                ExitCode::SUCCESS
            }
            Err(error) => {
                eprintln!("{error}");
                ExitCode::FAILURE
            }
            Ok(_) => {
                eprintln!("{name} exists");
                ExitCode::FAILURE
            }
        };
    }
    match run(&name) {
        Ok(()) => ExitCode::SUCCESS,
        Err(message) => {
            eprintln!("{message}");
            ExitCode::FAILURE
        }
    }
}
