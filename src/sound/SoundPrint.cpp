/*
 * Decodes one audio file with FFmpeg, mixes and resamples it to mono 16-bit sound at 11025 Hz, and
 * feeds its first kPrintSeconds to Chromaprint for a raw fingerprint, alongside the codec, rate,
 * channels and length. TakeSoundPrint opens the input under a deadline that both FFmpeg's
 * interrupt callback and the decode loop check. It then picks the best audio stream and pushes
 * each decoded frame through a resampler that it rebuilds when the rate or sample format changes.
 * Each failing step returns the partly filled SoundPrint with Error set, and the unique_ptr
 * deleters free the FFmpeg and Chromaprint objects on every such return. EncodePrint and
 * DecodePrint convert between the raw items and Chromaprint's compressed text.
 */
#include "sound/SoundPrint.h"

#include <chromaprint.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// Chromaprint works on mono sound at 11025 Hz. FFmpeg's resampler mixes down
// and resamples to that with the settings fpcalc gives it (a short filter with
// linear interpolation, cut off at 0.8): the prints are fpcalc's, and cheaper
// than with the resampler's default filter or Chromaprint's own.
constexpr int kPrintRate = 11025;

using Clock = std::chrono::steady_clock;

struct Deadline {
  Clock::time_point End;
};

// Returns 1 (stop) once the deadline behind opaque has passed; FFmpeg calls it during its own I/O
// and the decode loop calls it once per packet, so both a stalled read and a slow decode end.
int Interrupted(void* opaque) { return Clock::now() > static_cast<Deadline*>(opaque)->End ? 1 : 0; }

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Each deleter takes the pointer by value and passes its address, because the FFmpeg free
// functions take a pointer to the pointer.
struct FormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecClose {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ResamplerClose {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PrintFree {
  void operator()(ChromaprintContext* c) const { chromaprint_free(c); }
};

// call_once sets the process-wide log level a single time, however many threads take prints.
void SilenceFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace

namespace sound {

SoundPrint TakeSoundPrint(const std::filesystem::path& file) {
  SilenceFfmpeg();
  SoundPrint print;
  // With kDecodeTimeLimitSeconds at 60.0 this is 60000 ms from now.
  Deadline deadline{Clock::now() + std::chrono::milliseconds(static_cast<int>(kDecodeTimeLimitSeconds * 1000))};

  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) {
    print.Error = "out of memory";
    return print;
  }
  // Set before avformat_open_input so the open itself can be interrupted; deadline lives on this
  // stack frame for as long as format uses it.
  raw->interrupt_callback.callback = Interrupted;
  raw->interrupt_callback.opaque = &deadline;
  // avformat_open_input frees the context on failure.
  if (const int rc = avformat_open_input(&raw, file.c_str(), nullptr, nullptr); rc < 0) {
    print.Error = "not an audio file FFmpeg can read: " + AvErrorText(rc);
    return print;
  }
  // Owned only after a successful open, since a failed open has already freed raw.
  std::unique_ptr<AVFormatContext, FormatClose> format(raw);
  // The demuxers of the song formats read the codec, the rate, the channels
  // and the length from the headers (the Xing header, STREAMINFO, the last Ogg
  // page, the MP4 boxes); only where something is missing are the first
  // packets decoded to find it out, which costs a tenth of the whole print.
  const auto complete = [&format] {
    // Complete when any one audio stream has a codec, a rate, channels and a positive duration;
    // otherwise the streams are probed.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* s = format->streams[i];
      if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE &&
          s->codecpar->sample_rate > 0 && s->codecpar->ch_layout.nb_channels > 0 && s->duration != AV_NOPTS_VALUE &&
          s->duration > 0)
        return true;
    }
    return false;
  };
  if (!complete()) {
    if (const int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) {
      print.Error = "the streams cannot be read: " + AvErrorText(rc);
      return print;
    }
  }
  const AVCodec* decoder = nullptr;
  // Also returns the decoder through decoder; a negative result is an error code,
  // AVERROR_DECODER_NOT_FOUND when there is audio but nothing can decode it.
  const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (streamIndex < 0) {
    print.Error = streamIndex == AVERROR_DECODER_NOT_FOUND ? "no decoder for its audio" : "no audio stream";
    return print;
  }
  AVStream* stream = format->streams[streamIndex];
  // Discarded streams (cover art, video) are skipped by the demuxer, so their packets are never
  // read.
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;

  print.Codec = decoder->name;
  if (const AVCodecDescriptor* d = avcodec_descriptor_get(stream->codecpar->codec_id); d != nullptr) {
    print.Codec = d->name;
    // A codec marked both lossless and lossy counts as not lossless.
    print.Lossless = (d->props & AV_CODEC_PROP_LOSSLESS) != 0 && (d->props & AV_CODEC_PROP_LOSSY) == 0;
  }
  print.SampleRate = stream->codecpar->sample_rate;
  print.Channels = stream->codecpar->ch_layout.nb_channels;
  // The container's duration is in AV_TIME_BASE units (microseconds); the stream's is in its time
  // base, e.g. 2646000 ticks at 1/44100 give 60 s.
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    print.Duration = static_cast<double>(format->duration) / AV_TIME_BASE;
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    print.Duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }

  std::unique_ptr<AVCodecContext, CodecClose> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    print.Error = std::string("the ") + print.Codec + " decoder cannot be opened";
    return print;
  }
  // A decoder with no known channel order gets FFmpeg's default layout for its count, and two
  // channels when it gives no count, so the resampler has a layout to mix down from.
  if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec->ch_layout.nb_channels == 0) {
    const int channels = codec->ch_layout.nb_channels > 0 ? codec->ch_layout.nb_channels : 2;
    av_channel_layout_uninit(&codec->ch_layout);
    av_channel_layout_default(&codec->ch_layout, channels);
  }

  std::unique_ptr<ChromaprintContext, PrintFree> chroma(chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
  // chromaprint_start returns 1 on success; it is told mono at kPrintRate, which is what the
  // resampler produces.
  if (!chroma || chromaprint_start(chroma.get(), kPrintRate, 1) != 1) {
    print.Error = "the fingerprinter cannot be started";
    return print;
  }
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<SwrContext, ResamplerClose> resampler;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  std::vector<std::int16_t> out;
  // 120 s at 11025 Hz gives 1323000 samples.
  const std::int64_t wanted = static_cast<std::int64_t>(kPrintSeconds * kPrintRate);
  std::int64_t fed = 0;           // samples given to Chromaprint
  std::int64_t decodedFrames = 0; // samples at the stream's rate, for a length not said
  int lastRate = 0;
  int lastFormat = -1;
  bool anyFrame = false;

  // Returns false only when the resampler or Chromaprint fails. Frames past wanted are still
  // counted in decodedFrames but are not resampled.
  const auto feed = [&](AVFrame* f) -> bool {
    anyFrame = true;
    decodedFrames += f->nb_samples;
    if (fed >= wanted) return true;
    // Only a change of rate or sample format rebuilds the resampler; a changed channel layout
    // alone keeps the old one.
    if (!resampler || f->sample_rate != lastRate || f->format != lastFormat) {
      SwrContext* s = nullptr;
      const AVChannelLayout* in = f->ch_layout.nb_channels > 0 ? &f->ch_layout : &codec->ch_layout;
      AVChannelLayout inLayout{};
      if (av_channel_layout_copy(&inLayout, in) < 0) return false;
      if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int n = inLayout.nb_channels;
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_default(&inLayout, n);
      }
      const int rc = swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_S16, kPrintRate, &inLayout,
                                         static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&inLayout);
      if (rc >= 0) {
        av_opt_set_int(s, "filter_size", 16, 0);
        av_opt_set_int(s, "phase_shift", 8, 0);
        av_opt_set_int(s, "linear_interp", 1, 0);
        av_opt_set_double(s, "cutoff", 0.8, 0);
      }
      if (rc < 0 || swr_init(s) < 0) {
        swr_free(&s);
        return false;
      }
      resampler.reset(s);
      lastRate = f->sample_rate;
      lastFormat = f->format;
    }
    // An upper bound on the output for this input, including samples buffered by earlier calls.
    const int room = swr_get_out_samples(resampler.get(), f->nb_samples);
    if (room <= 0) return true;
    out.resize(static_cast<std::size_t>(room));
    std::uint8_t* target = reinterpret_cast<std::uint8_t*>(out.data());
    const int made =
        swr_convert(resampler.get(), &target, room, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
    if (made < 0) return false;
    // Trims the last chunk so exactly wanted samples reach Chromaprint: with 1322500 fed and 1152
    // made, only 500 go in.
    const int take = static_cast<int>(std::min<std::int64_t>(made, wanted - fed));
    if (take > 0 && chromaprint_feed(chroma.get(), out.data(), take) != 1) return false;
    fed += take;
    return true;
  };

  // Decoding errors in the middle of a damaged file are skipped, as a player
  // skips them; a run of nothing but errors ends the decoding.
  int errorsInARow = 0;
  bool failed = false;
  const bool lengthKnown = print.Duration > 0;
  // With a known length decoding stops at wanted samples; without one it reads to the end so
  // decodedFrames gives the length.
  while (!failed && (fed < wanted || !lengthKnown)) {
    if (Interrupted(&deadline)) {
      print.Error = "decoding took too long";
      return print;
    }
    const int rc = av_read_frame(format.get(), packet.get());
    if (rc < 0) break; // the end, or a read error: what was decoded stands
    if (packet->stream_index == streamIndex) {
      if (avcodec_send_packet(codec.get(), packet.get()) < 0) {
        // Only rejected packets count; the counter resets when a frame comes out, so more than
        // 1000 rejections with no frame between them fail the file.
        if (++errorsInARow > 1000) failed = true;
      } else {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
          errorsInARow = 0;
          if (!feed(frame.get())) failed = true;
          av_frame_unref(frame.get());
        }
      }
    }
    av_packet_unref(packet.get());
  }
  // A null packet drains the frames the decoder still holds.
  if (!failed && avcodec_send_packet(codec.get(), nullptr) == 0) {
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      if (!feed(frame.get())) failed = true;
      av_frame_unref(frame.get());
    }
  }
  if (failed) {
    print.Error = "the sound cannot be decoded";
    return print;
  }
  if (!anyFrame || fed == 0) {
    print.Error = "no sound could be decoded";
    return print;
  }
  // E.g. 2646000 decoded samples at 44100 Hz give 60 s.
  if (!lengthKnown && print.SampleRate > 0) print.Duration = static_cast<double>(decodedFrames) / print.SampleRate;
  if (chromaprint_finish(chroma.get()) != 1) {
    print.Error = "the fingerprint cannot be finished";
    return print;
  }
  std::uint32_t* items = nullptr;
  int size = 0;
  // Chromaprint may give no items for sound that is too short; whatever buffer it returned is
  // freed either way.
  if (chromaprint_get_raw_fingerprint(chroma.get(), &items, &size) != 1 || items == nullptr || size <= 0) {
    if (items != nullptr) chromaprint_dealloc(items);
    print.Error = "the sound is too short for a fingerprint";
    return print;
  }
  print.Items.assign(items, items + size);
  chromaprint_dealloc(items);
  return print;
}

std::string EncodePrint(const std::vector<std::uint32_t>& items) {
  // An empty print and a failed encoding both give an empty string; the final 1 asks for base64
  // text.
  if (items.empty()) return {};
  char* encoded = nullptr;
  int size = 0;
  std::vector<std::uint32_t> copy(items);
  if (chromaprint_encode_fingerprint(copy.data(), static_cast<int>(copy.size()), CHROMAPRINT_ALGORITHM_DEFAULT,
                                     &encoded, &size, 1) != 1 ||
      encoded == nullptr)
    return {};
  std::string text(encoded, static_cast<std::size_t>(size));
  chromaprint_dealloc(encoded);
  return text;
}

// Decodes base64 text (the 1 matches EncodePrint); the algorithm read from the text is not
// checked, and empty or invalid text gives an empty vector.
std::vector<std::uint32_t> DecodePrint(const std::string& text) {
  if (text.empty()) return {};
  std::uint32_t* items = nullptr;
  int size = 0;
  int algorithm = 0;
  if (chromaprint_decode_fingerprint(text.data(), static_cast<int>(text.size()), &items, &size, &algorithm, 1) != 1 ||
      items == nullptr) {
    return {};
  }
  std::vector<std::uint32_t> result;
  if (size > 0) result.assign(items, items + size);
  chromaprint_dealloc(items);
  return result;
}

} // namespace sound
