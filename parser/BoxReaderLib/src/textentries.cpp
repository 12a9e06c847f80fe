// The sample entries of timed text and timed metadata. The client reads their contents itself.
#include "boxtable.h"
#include "codecbyte.h"

namespace sarn {

Step video_fmt_mp4r_process_atom_text(Reader& reader, OpenBox& box, ByteReader) {
  video_fmt_stream_info_type& record = reader.record();
  if (record.text_entry_count == 0) {
    const bool ttml = box.type == fourCC("stpp");
    setCodec(record, VIDEO_FMT_STREAM_TEXT, ttml ? VIDEO_FMT_TEXT_STPP : VIDEO_FMT_TEXT_TX3G);
    record.object_type = ttml ? kCodecTTML : kCodecTimedText3GPP;
  }
  reader.channel.info().text_data = {
      .kind = record.subtype,
      .stream_num = record.stream_num,
      .offset = box.offset,
      .size = saturate<uint32_t>(box.size),
      .index = record.text_entry_count,
      .entry_count = reader.track().boxes.stsd_entry_count,
  };
  reader.channel.report(VIDEO_FMT_TEXT);
  ++record.text_entry_count;
  return Step::kDone;
}

Step video_fmt_mp4r_process_atom_meta(Reader& reader, OpenBox&, ByteReader) {
  setCodec(reader.record(), VIDEO_FMT_STREAM_META, VIDEO_FMT_META_METT);
  reader.reportBox(VIDEO_FMT_CODEC_CONFIG);
  return Step::kDone;
}

}  // namespace sarn
