#include "net/hvReaders.h"

void AReaderEx::ReadString(int64_t, std::string& out) {
  out.clear();
}
void AReaderEx::ReadWideString(int64_t, std::u16string& out) {
  out.clear();
}
void AReaderEx::ReadToEnd(std::string& out) {
  out.clear();
}
void AReaderEx::ReadAll(std::string& out) {
  out.clear();
}
uint8_t AReaderEx::ReadByte() {
  ReadError();
}
int64_t AReaderEx::Peek(void*, int64_t) {
  return 0;
}
void AReaderEx::PeekString(int64_t, std::string& out) {
  out.clear();
}
uint8_t AReaderEx::PeekByte() {
  ReadError();
}
int64_t AReaderEx::Match(const void*, int64_t, bool) {
  return -1;
}
bool AReaderEx::MatchString(const std::string&, bool) {
  return false;
}
void AReaderEx::Skip(int64_t) {}
int64_t AReaderEx::IndexOfByte(uint8_t, bool, int64_t) {
  return -1;
}
int64_t AReaderEx::IndexOfSet(const TByteSet&, bool, int64_t) {
  return -1;
}
int64_t AReaderEx::Find(const void*, int64_t, bool, int64_t) {
  return -1;
}
int64_t AReaderEx::FindString(const std::string&, int64_t, bool) {
  return -1;
}
void AReaderEx::ReadError(const char* message) {
  throw EReader(message && *message ? message : "Read error");
}
void AReaderEx::SeekError() {
  throw EReader("Seek error");
}
void AReaderEx::ReadExact(void*, int64_t) {}
void AReaderEx::PeekExact(void*, int64_t) {}

TMemoryReader::TMemoryReader(const void* data, int32_t size)
    : Data_(static_cast<const uint8_t*>(data)), Size_(size) {}
void TMemoryReader::SetPosition(int64_t) {}
int64_t TMemoryReader::Read(void*, int64_t) {
  return 0;
}
uint8_t TMemoryReader::ReadByte() {
  ReadError();
}
uint8_t TMemoryReader::PeekByte() {
  ReadError();
}
int64_t TMemoryReader::Match(const void*, int64_t, bool) {
  return -1;
}
void TMemoryReader::Skip(int64_t) {}

TFileReader::TFileReader(const std::string&, bool, int) {
  throw EFileReader("File open error");
}
TFileReader::~TFileReader() = default;
int64_t TFileReader::GetPosition() {
  return 0;
}
void TFileReader::SetPosition(int64_t) {}
int64_t TFileReader::GetSize() {
  return 0;
}
int64_t TFileReader::Read(void*, int64_t) {
  return 0;
}
