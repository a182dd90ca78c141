/*
 * Wraps the map reader and encoders in step-log lines. Both writers encode into a PendingFile
 * first and commit it afterwards.
 */
#include "map_io.hpp"

#include "common/log.hpp"
#include "texture/map_file.hpp"
#include "texture/replace_file.hpp"

namespace texshift {

void LoadMap(Texture& texture, const char* fileName) {
  LogLine(LoadLabel(fileName), fileName);
  ReadMap(texture, fileName, true);
  LogLine("Done!");
}

void WriteMap(Texture& texture, const char* fileName) {
  LogLine(WriteLabel(fileName), fileName);
  PendingFile pending;
  WriteReplacement(fileName, pending, [&](const PendingFile& p) { EncodeMap(texture, p, true); });
  // An exception from the encoding leaves before this line, so neither the rename nor "Done!"
  // happens then.
  CommitReplacement(pending);
  LogLine("Done!");
}

void WriteCoverage(const Texture& texture, const char* fileName) {
  LogLine("WriteCoverage ", fileName);
  PendingFile pending;
  WriteReplacement(fileName, pending, [&](const PendingFile& p) { EncodeCoverage(texture, p, true); });
  CommitReplacement(pending);
  LogLine("Done!");
}

}  // namespace texshift
