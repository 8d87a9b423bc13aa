#pragma once
// A quick reading of a function body for a parse that needs only to know
// that the body is well formed: it makes no nodes and keeps no texts.
namespace GSCompiler {

class ScriptScanner;

// Reads the tokens of a function body after its "{" through its matching
// "}". True when they certainly form a body that the grammar accepts, with
// names and strings that fit the unit's frames, and the scanner stands just
// after the "}". False as soon as that is not certain, the scanner then
// anywhere in the body: the parser must read the body itself.
bool SkimBody(ScriptScanner& scanner);

} // namespace GSCompiler
