{ Calls ZORVEKA from Free Pascal (or Delphi) through `cdecl; external`
  declarations, writes the demo's three mixed records, reads them back value
  by value and prints them as roundtrip_host.c does.

  The linker binds the names: libZORVEKA.so (found through -Fl at build time,
  libZORVEKA.so.1 through the loader at run time) on Linux, ZORVEKA.dll on
  Windows.

  usage: roundtrip_host [data-file [--why-open-failed]]
  With --why-open-failed, opens data-file (which must not exist) for reading
  and prints the OS error that OpenRead left: GetLastOSError on Windows; on
  Linux the C library's errno, which is not the Free Pascal run time's own. }
program RoundtripHost;

{$mode objfpc}{$H+}

uses
  SysUtils;

const
{$ifdef WINDOWS}
  LibraryName = 'ZORVEKA.dll';
{$else}
  LibraryName = 'ZORVEKA';
{$endif}
  ZorvekaOk = 0;
  ZorvekaEndOfFile = -2;

type
  { An opaque, pointer-sized handle: nil when an open failed. }
  TZorvekaHandle = Pointer;

{ The declarations of zorveka.h, each with the C calling convention (cdecl on
  32-bit Windows: the caller removes the arguments). Pascal's Integer is the
  LongInt of 32 bits in objfpc mode; ShortInt, SmallInt and Single are
  int8_t, int16_t and float. }
function OpenRead(FileName: PAnsiChar): TZorvekaHandle; cdecl; external LibraryName;
function OpenWrite(FileName: PAnsiChar): TZorvekaHandle; cdecl; external LibraryName;
function Close(Handle: TZorvekaHandle): LongInt; cdecl; external LibraryName;
function ReadByte(Handle: TZorvekaHandle): LongInt; cdecl; external LibraryName;
function ReadInt16(Handle: TZorvekaHandle): LongInt; cdecl; external LibraryName;
function ReadInt32(Handle: TZorvekaHandle): LongInt; cdecl; external LibraryName;
function ReadFloat(Handle: TZorvekaHandle): LongInt; cdecl; external LibraryName;
function ReadDoubleAsFloat(Handle: TZorvekaHandle): LongInt; cdecl; external LibraryName;
function GetIntVal: LongInt; cdecl; external LibraryName;
function GetFloatVal: Single; cdecl; external LibraryName;
function WriteByte(Handle: TZorvekaHandle; Value: ShortInt): LongInt; cdecl; external LibraryName;
function WriteInt16(Handle: TZorvekaHandle; Value: SmallInt): LongInt; cdecl; external LibraryName;
function WriteInt32(Handle: TZorvekaHandle; Value: LongInt): LongInt; cdecl; external LibraryName;
function WriteFloat(Handle: TZorvekaHandle; Value: Single): LongInt; cdecl; external LibraryName;
function WriteFloatAsDouble(Handle: TZorvekaHandle; Value: Single): LongInt; cdecl;
  external LibraryName;

{$ifndef WINDOWS}
{ C's errno of the calling thread, where glibc keeps it: the C macro errno
  expands to *__errno_location(). }
function ErrnoLocation: PLongInt; cdecl; external 'c' name '__errno_location';
{$endif}

{ The OS error of the last failed call of the C library or Windows. }
function LastOSError: LongInt;
begin
{$ifdef WINDOWS}
  Result := GetLastOSError;
{$else}
  Result := ErrnoLocation^;
{$endif}
end;

procedure Fail(const Message: string);
begin
  WriteLn(ErrOutput, Message);
  Halt(1);
end;

procedure Check(const What: string; Status: LongInt);
begin
  if Status <> ZorvekaOk then
    Fail(Format('%s failed with status %d', [What, Status]));
end;

const
  { A typed constant of type Single holds 0.1 rounded to a single, as C's 0.1f. }
  Tenth: Single = 0.1;

var
  DataPath: AnsiString;
  Output, Input: TZorvekaHandle;
  I, Records, Status, Tag, Count, Id: LongInt;
  Plain, Widened: Single;
begin
  if ParamCount >= 1 then DataPath := ParamStr(1) else DataPath := 'roundtrip.bin';
  if (ParamCount >= 2) and (ParamStr(2) = '--why-open-failed') then
  begin
    Input := OpenRead(PAnsiChar(DataPath));
    Status := LastOSError;
    if Input <> nil then Fail(DataPath + ' exists');
    WriteLn(Format('OpenRead(%s) failed: error %d', [DataPath, Status]));
    Halt(0);
  end;

  { Three records: a tag byte, a 16-bit count, a 32-bit id, a single and a
    single stored as a double. The tag's low 8 bits go through a ShortInt. }
  Output := OpenWrite(PAnsiChar(DataPath));
  if Output = nil then Fail('cannot create ' + DataPath);
  for I := 0 to 2 do
  begin
    Check('WriteByte', WriteByte(Output, ShortInt($A0 + I - 256)));
    Check('WriteInt16', WriteInt16(Output, SmallInt(-1000 * (I + 1))));
    Check('WriteInt32', WriteInt32(Output, 100000 * (I + 1) + I));
    Plain := 1.5 * (I + 1);
    Widened := Tenth * (I + 1);
    Check('WriteFloat', WriteFloat(Output, Plain));
    Check('WriteFloatAsDouble', WriteFloatAsDouble(Output, Widened));
  end;
  if Close(Output) <> 0 then Fail('Close failed');

  Input := OpenRead(PAnsiChar(DataPath));
  if Input = nil then Fail('cannot open ' + DataPath);
  Records := 0;
  while True do
  begin
    Status := ReadByte(Input);
    if Status = ZorvekaEndOfFile then Break;
    Check('ReadByte', Status);
    Tag := GetIntVal;
    Check('ReadInt16', ReadInt16(Input));
    Count := GetIntVal;
    Check('ReadInt32', ReadInt32(Input));
    Id := GetIntVal;
    Check('ReadFloat', ReadFloat(Input));
    Plain := GetFloatVal;
    Check('ReadDoubleAsFloat', ReadDoubleAsFloat(Input));
    Widened := GetFloatVal;
    { %g and %.9g of the C host: 6 and 9 significant digits of the value as
      a double (FloatToStrF of a Single rounds the last digit otherwise). }
    WriteLn(Format('record %d: byte=%d int16=%d int32=%d float=%s double-as-float=%s',
      [Records, Tag, Count, Id, FloatToStrF(Double(Plain), ffGeneral, 6, 0),
       FloatToStrF(Double(Widened), ffGeneral, 9, 0)]));
    Inc(Records);
  end;
  Close(Input);
  if Records <> 3 then Fail(Format('%d records read, expected 3', [Records]));
end.
