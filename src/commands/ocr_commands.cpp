// ocr_image and ocr_document: text recognition on the recognition workers.
// Each runs to its end on one worker thread; the only lock taken is the
// Store's, inside read_document_plain, and it is released before the file is
// read. A stored document's file is read again, not held, while its call
// waits for its turn among the recognitions in flight.
#include <string>
#include <variant>

#include "commands/command_groups.h"
#include "documents/document.h"
#include "readers/recognition/text_recognition.h"

namespace tessaly {

void register_ocr_commands(CommandTable& table) {
  // The image comes as the raw body; a JSON body, whatever it holds, is
  // answered before the engine is reached.
  table.add(
      "ocr_image", needs::nothing, args(arg::whole_call()),
      [](Call call) -> Result<std::string> {
        const auto* image = std::get_if<Bytes>(&call.body);
        if (!image) return fail("Send the image as raw bytes.");
        return recognize_text(*image);
      },
      RunOn::recognition_workers);

  table.add(
      "ocr_document", needs::store, args(arg::text("id")),
      [](Store& store, std::string id) -> Result<std::string> {
        // Read again rather than held while the call waits for its turn.
        return recognize_text_of([&] { return read_document_plain(store, id); });
      },
      RunOn::recognition_workers);
}

}  // namespace tessaly
