/*
 * Turns type codes and operator codes into the text that messages show, by indexing fixed tables
 * laid out in the order of the TypeCode and OperatorCode enums. An object type that carries a
 * class name is written as that name instead.
 */
#include "gscompiler/Types.h"

namespace GSCompiler {

const char* TypeName(int32_t type) {
  // The table follows TypeCode entry for entry, so kTypeNone reads "" and kTypeNull reads "null";
  // a code added to the enum needs its text here.
  static const char* const names[] = {"void",   "bool",  "int",     "float",    "string",   "object", "void[]",
                                      "bool[]", "int[]", "float[]", "string[]", "object[]", "",       "null"};
  return type >= 0 && type <= kTypeNull ? names[type] : "illegal type";
}

std::string TypeText(int32_t type, const char* className) {
  std::string text;
  AppendTypeText(text, type, className);
  return text;
}

void AppendTypeText(std::string& text, int32_t type, const char* className) {
  // Example: kTypeObjectArray with className "Foo" gives "Foo[]", while a null or empty className
  // falls back to "object[]".
  if (!IsObjectType(type) || className == nullptr || *className == '\0') {
    text += TypeName(type);
    return;
  }
  text += className;
  if (type == kTypeObjectArray) text += "[]";
}

const char* OperatorText(int32_t op) {
  // Indexed by OperatorCode, so kOpPreDec (7) reads "--" just like kOpPostDec (0), and kOpIndex is
  // "[]" while kOpCast is "()".
  static const char* const texts[] = {"--", "++", ".",  "+",  "-",  "!",   "~",  "--",   "++",   "[,]",     "[]",   "()",
                                      "*",  "/",  "%",  "+",  "-",  "<<",  ">>", "<",    ">",    "<=",      ">=",   "==",
                                      "!=", "&",  "^",  "|",  "and", "or", "=",  "size", "isclass", "copy", "new"};
  return op >= 0 && op <= kOpNew ? texts[op] : "";
}

} // namespace GSCompiler
