% Calls ZORVEKA from GNU Octave through its Java interface and JNA (Octave 7
% has no loadlibrary), writes the demo's three mixed records, reads them back
% value by value and prints them as roundtrip_host.c does; then reads the file
% again with fread in 'ieee-le' order.
%
% usage: octave-cli --no-history roundtrip_host.m [library [data-file [--why-open-failed]]]
% The library is a name for dlopen (libZORVEKA.so.1, looked up on
% LD_LIBRARY_PATH and in the system folders) or a path. With
% --why-open-failed, opens data-file (which must not exist) for reading and
% prints the OS error that OpenRead left (JNA's Native.getLastError).
1;  % a script file, not a function file: the functions below are local

% JNA's Function.invokeInt and friends take an Object[] of boxed arguments.
% Octave boxes int8, int16, int32 and single as Byte, Short, Integer and Float
% when they go into a Java Object array (a cell array would not do: Octave
% passes only a cell of strings as an array).
function boxed_args = boxed(varargin)
  boxed_args = javaArray('java.lang.Object', max(numel(varargin), 1));
  for k = 1:numel(varargin)
    boxed_args(k) = varargin{k};
  end
end

% A function of the library that returns an int32_t (a status or a value).
function result = call_int(lib, name, varargin)
  result = lib.getFunction(name).invokeInt(boxed(varargin{:}));
end

function check(what, status)
  if status ~= 0
    error('%s failed with status %d', what, status);
  end
end

args = argv();
library_path = 'libZORVEKA.so.1';
data_path = 'roundtrip.bin';
if numel(args) > 0, library_path = args{1}; end
if numel(args) > 1, data_path = args{2}; end

% Debian's libjna-java; JNA finds the library by name or path. JNA encodes a
% file name in jna.encoding, else in the locale's (ASCII under the POSIX
% locale): UTF-8, as Linux names are, must be set before JNA's first use.
javaaddpath('/usr/share/java/jna.jar');
javaMethod('setProperty', 'java.lang.System', 'jna.encoding', 'UTF-8');
lib = javaMethod('getInstance', 'com.sun.jna.NativeLibrary', library_path);
% Arguments with one element cannot be an empty array.
no_arguments = javaArray('java.lang.Object', 0);

if numel(args) > 2 && strcmp(args{3}, '--why-open-failed')
  handle = lib.getFunction('OpenRead').invokePointer(boxed(data_path));
  if ~isempty(handle)
    error('%s exists', data_path);
  end
  % JNA keeps errno of the last call on this thread.
  printf('OpenRead(%s) failed: error %d\n', data_path, javaMethod('getLastError', 'com.sun.jna.Native'));
  exit(0);
end

% Three records: a tag byte, a 16-bit count, a 32-bit id, a single and a
% single stored as a double; single() rounds where C's float arithmetic would.
tags = 160 + (0:2);
counts = -1000 * (1:3);
ids = 100000 * (1:3) + (0:2);
singles = single(1.5) * single(1:3);
widened = single(0.1) * single(1:3);

out = lib.getFunction('OpenWrite').invokePointer(boxed(data_path));
if isempty(out)
  error('cannot create %s', data_path);
end
for k = 1:3
  check('WriteByte', call_int(lib, 'WriteByte', out, int8(tags(k) - 256)));  % the same low 8 bits
  check('WriteInt16', call_int(lib, 'WriteInt16', out, int16(counts(k))));
  check('WriteInt32', call_int(lib, 'WriteInt32', out, int32(ids(k))));
  check('WriteFloat', call_int(lib, 'WriteFloat', out, singles(k)));
  check('WriteFloatAsDouble', call_int(lib, 'WriteFloatAsDouble', out, widened(k)));
end
if call_int(lib, 'Close', out) ~= 0
  error('Close failed');
end

in = lib.getFunction('OpenRead').invokePointer(boxed(data_path));
if isempty(in)
  error('cannot open %s', data_path);
end
get_int = lib.getFunction('GetIntVal');
get_float = lib.getFunction('GetFloatVal');
count = 0;
while true
  status = call_int(lib, 'ReadByte', in);
  if status == -2
    break;
  end
  check('ReadByte', status);
  tag = get_int.invokeInt(no_arguments);
  check('ReadInt16', call_int(lib, 'ReadInt16', in));
  int16_value = get_int.invokeInt(no_arguments);
  check('ReadInt32', call_int(lib, 'ReadInt32', in));
  id = get_int.invokeInt(no_arguments);
  check('ReadFloat', call_int(lib, 'ReadFloat', in));
  value = single(get_float.invokeFloat(no_arguments));
  check('ReadDoubleAsFloat', call_int(lib, 'ReadDoubleAsFloat', in));
  widened_value = single(get_float.invokeFloat(no_arguments));
  printf('record %d: byte=%d int16=%d int32=%d float=%g double-as-float=%.9g\n', count, tag, int16_value, ...
         id, value, widened_value);
  k = count + 1;
  if k > 3 || tag ~= tags(k) || int16_value ~= counts(k) || id ~= ids(k) || value ~= singles(k) ...
      || widened_value ~= widened(k)
    error('record %d read back differs from what was written', count);
  end
  count = count + 1;
end
call_int(lib, 'Close', in);
if count ~= 3
  error('read %d records, wrote 3', count);
end

% The same file as Octave itself reads little-endian values: one field of
% every record per fread, skipping the other 19 - size bytes.
f = fopen(data_path, 'r', 'ieee-le');
fseek(f, 0, 'bof');  native_tags = fread(f, Inf, 'uint8', 18)';
fseek(f, 1, 'bof');  native_counts = fread(f, Inf, 'int16', 17)';
fseek(f, 3, 'bof');  native_ids = fread(f, Inf, 'int32', 15)';
fseek(f, 7, 'bof');  native_singles = fread(f, Inf, 'single=>single', 15)';
fseek(f, 11, 'bof'); native_widened = fread(f, Inf, 'double', 11)';
fclose(f);
if ~isequal(native_tags, tags) || ~isequal(native_counts, counts) || ~isequal(native_ids, ids) ...
    || ~isequal(native_singles, singles) || ~isequal(native_widened, double(widened))
  error('the file as fread reads it differs from what was written');
end
printf('fread with ''ieee-le'' reads the same %d records\n', count);
