/*
 * Builds a compile-time table of how each opcode changes the operand stack's depth, and implements
 * CodeEmitter, which appends opcodes and their 16- or 32-bit operands to a CodeBuffer. Every
 * emitted instruction goes through Account, which adds a line-table entry when the source line
 * changes and moves depth and maxDepth by the opcode's effect. The patch methods move the buffer's
 * position back to earlier bytes, overwrite them and return the position to the end. Operands that
 * do not fit and a full line table only set flag bits, which Failed and Flags report later.
 */
#include "gscompiler/GSCFunction.h"

#include <array>
#include <bit>

#include "Vak/Bexlorn/ByteOrder.h"

namespace GSCompiler {

namespace {

// Opcodes left out keep 0, the calls among them, whose effect the caller adds with Adjust; kBcDup2
// is the only +2.
constexpr std::array<int8_t, 256> MakeEffects() {
  std::array<int8_t, 256> e{};
  for (int op : {0, 1, 2, 3, 4, 9, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 28, 33, 35, 37, 38, 44, 45, 48, 49, 50,
                 51, 60, 63, 85, 86, 91, 100, 102, 105, 106, 110, 111, 113})
    e[op] = -1;
  for (int op : {10, 11, 30, 31, 32, 39, 40, 72, 73, 88, 89, 103, 104}) e[op] = 1;
  e[41] = 2;
  for (int op : {62, 65, 66, 69, 81, 82, 99, 101}) e[op] = -2;
  for (int op : {61, 64, 68, 71, 80, 84}) e[op] = -3;
  for (int op : {67, 70, 83}) e[op] = -4;
  return e;
}

constexpr std::array<int8_t, 256> kEffects = MakeEffects();

} // namespace

int StackEffect(uint8_t opcode) { return kEffects[opcode]; }

void CodeEmitter::Account(uint32_t at, uint8_t opcode) {
  if (trackLines_ && (lines.Empty() || lines.Last().line != currentLine) && !lines.Add({at, currentLine}))
    flags_ |= kLineTableFull;
  Adjust(StackEffect(opcode));
}

void CodeEmitter::Adjust(int n) {
  depth += n;
  // maxDepth keeps the highest depth ever reached, and it stays there when depth later falls.
  if (depth > maxDepth) maxDepth = depth;
}

void CodeEmitter::Emit(uint8_t opcode) {
  Account(code.Length(), opcode);
  code.AppendBytes(&opcode, 1);
}

// The opcode and its operand go to the buffer in one append.
void CodeEmitter::EmitWord(uint8_t opcode, uint32_t operand) {
  Account(code.Length(), opcode);
  // The rest of the array starts at zero; PutLE32 fills the four bytes after the opcode.
  uint8_t bytes[5] = {opcode};
  Vak::PutLE32(bytes + 1, operand);
  code.AppendBytes(bytes, 5);
}

// bit_cast keeps the float's exact bit pattern, so the pushed word is the float's raw bits.
void CodeEmitter::EmitFloat(float value) { EmitWord(kBcPushWord, std::bit_cast<uint32_t>(value)); }

void CodeEmitter::EmitShort(uint8_t opcode, int64_t operand) {
  Account(code.Length(), opcode);
  // The operand is still written, cut to 16 bits: 40000 exceeds 32767 and is flagged, and Failed
  // then reports the code.
  if (!FitsShort(operand)) flags_ |= kOperandOverflow;
  uint8_t bytes[3] = {opcode};
  Vak::PutLE16(bytes + 1, static_cast<uint16_t>(operand));
  code.AppendBytes(bytes, 3);
}

void CodeEmitter::EmitShorts(uint8_t opcode, int64_t first, int64_t second) {
  // The opcode is accounted before its operands, so a line entry points at the opcode, not at its
  // operands.
  Emit(opcode);
  AppendShort(first);
  AppendShort(second);
}

void CodeEmitter::AppendShort(int64_t value) {
  if (!FitsShort(value)) flags_ |= kOperandOverflow;
  uint8_t bytes[2];
  Vak::PutLE16(bytes, static_cast<uint16_t>(value));
  code.AppendBytes(bytes, 2);
}

void CodeEmitter::AppendWord(uint32_t value) { code.AppendU32(value); }

uint32_t CodeEmitter::Reserve(uint32_t count) {
  const uint32_t at = code.Length();
  static constexpr uint8_t kZeros[64] = {};
  while (count > 0) {
    // Zeros go out in chunks of at most 64: 150 bytes are appended as 64, 64 and 22.
    const uint32_t n = count < sizeof kZeros ? count : sizeof kZeros;
    code.AppendBytes(kZeros, n);
    count -= n;
  }
  return at;
}

void CodeEmitter::WriteJumpAt(uint32_t at, uint8_t opcode, uint32_t target) {
  // The reserved offset, not the end, goes into the line table, and the jump's stack effect counts
  // now; five bytes must have been reserved.
  Account(at, opcode);
  const uint32_t end = code.Length();
  code.SetPosition(at);
  code.AppendBytes(&opcode, 1);
  code.AppendU32(target);
  code.SetPosition(end);
}

void CodeEmitter::PatchWord(uint32_t at, uint32_t value) {
  const uint32_t end = code.Length();
  code.SetPosition(at);
  code.AppendU32(value);
  code.SetPosition(end);
}

// Going through AppendShort flags an overflowing value just as emission would.
void CodeEmitter::PatchShort(uint32_t at, int64_t value) {
  const uint32_t end = code.Length();
  code.SetPosition(at);
  AppendShort(value);
  code.SetPosition(end);
}

} // namespace GSCompiler
