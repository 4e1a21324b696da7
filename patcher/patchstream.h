// Reading patch streams: decodes every value and checks every rule that a
// stream written by MakePatch obeys, so that an applier can trust what it
// walks. Damaged or hostile input is refused with the byte offset of the
// fault; nothing is allocated from a count the stream claims.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct PatchRecord {
    bool copy = false;
    int32_t length = 0; // literal count or copy length
    int64_t from = 0;   // copy: offset in the old file; literal: offset of its bytes in the stream
};

struct PatchStream {
    std::vector<uint8_t> bytes; // the stream itself; literal records point into it
    int32_t oldSize = 0;
    int32_t oldChecksum = 0;
    std::vector<PatchRecord> records;
    int64_t newSize = 0;
    int64_t literalRecords = 0, copyRecords = 0, literalBytes = 0, copiedBytes = 0;
};

// Decodes and checks a whole stream. Throws PatchError "NAME is damaged at
// byte N: what is wrong" (NAME is how the caller names the stream).
PatchStream ParsePatchStream(std::vector<uint8_t> bytes, const std::string& name);

// The stream of a patch file: the only member of a ZIP archive, or the file
// itself when it holds a bare stream. Throws PatchError.
// `packed`, when given, tells which of the two it was.
std::vector<uint8_t> LoadPatchBytes(const std::string& path, bool* packed = nullptr);

// LoadPatchBytes, then ParsePatchStream.
PatchStream LoadPatch(const std::string& path, bool* packed = nullptr);

} // namespace quorvel
