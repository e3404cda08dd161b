// FFmpeg's encoders behind the video module's calls: frames to H.264, VP9 or GIF in a container
// file. Built as a library of its own (see video_module.h); knows nothing of the program.
#include "app/video_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// What a container holds and how it is encoded.
struct container {
    const char *ending, *format, *encoder;
    int default_quality; // the constant rate factor; 0 for none
};

constexpr container containers[] = {
    {".mp4", "mp4", "libx264", 18},
    {".mkv", "matroska", "libx264", 18},
    {".webm", "webm", "libvpx-vp9", 31},
    {".gif", "gif", "gif", 0},
};

std::string av_reason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Our words 0x00RRGGBB lie in memory as B, G, R and an unused byte.
constexpr AVPixelFormat frame_format = AV_PIX_FMT_BGR0;

class encoder {
  public:
    explicit encoder(const voxel_video_settings &settings) : settings_(settings) {}
    ~encoder();

    std::string open(const container &c, const char *path);
    std::string encode(const std::uint32_t *pixels);
    std::string end();

  private:
    std::string open_encoder(const container &c);
    std::string open_palette_filter();
    std::string send(AVFrame *frame);
    std::string drain();

    voxel_video_settings settings_;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVStream *stream_ = nullptr;
    SwsContext *scale_ = nullptr;
    AVFilterGraph *graph_ = nullptr;
    AVFilterContext *source_ = nullptr, *sink_ = nullptr;
    AVFrame *picture_ = nullptr, *filtered_ = nullptr;
    AVPacket *packet_ = nullptr;
    std::int64_t next_pts_ = 0;
};

std::string encoder::open(const container &c, const char *path) {
    int code = avformat_alloc_output_context2(&format_, nullptr, c.format, path);
    if (code < 0 || format_ == nullptr) {
        return "no " + std::string(c.format) + " container: " + av_reason(code);
    }
    if (auto why = open_encoder(c); !why.empty()) {
        return why;
    }
    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, codec_) < 0) {
        return "cannot add the video stream";
    }
    stream_->time_base = codec_->time_base;
    if ((code = avio_open(&format_->pb, path, AVIO_FLAG_WRITE)) < 0) {
        return av_reason(code);
    }
    AVDictionary *options = nullptr;
    // The index at the front, so that a browser plays the file while it downloads.
    if (std::string(c.format) == "mp4") {
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    code = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (code < 0) {
        return av_reason(code);
    }
    picture_ = av_frame_alloc();
    filtered_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (picture_ == nullptr || filtered_ == nullptr || packet_ == nullptr) {
        return "out of memory";
    }
    return {};
}

std::string encoder::open_encoder(const container &c) {
    const AVCodec *encoder = avcodec_find_encoder_by_name(c.encoder);
    if (encoder == nullptr) {
        return "this FFmpeg has no " + std::string(c.encoder) + " encoder";
    }
    codec_ = avcodec_alloc_context3(encoder);
    if (codec_ == nullptr) {
        return "out of memory";
    }
    codec_->width = settings_.width;
    codec_->height = settings_.height;
    codec_->time_base = {1, settings_.fps};
    codec_->framerate = {settings_.fps, 1};
    codec_->thread_count = 0; // one a core
    const bool gif = c.default_quality == 0;
    codec_->pix_fmt = gif ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_YUV420P;
    if (!gif) {
        // What players assume of HD video; the conversion below uses the same matrix.
        codec_->colorspace = AVCOL_SPC_BT709;
        codec_->color_primaries = AVCOL_PRI_BT709;
        codec_->color_trc = AVCOL_TRC_BT709;
        codec_->color_range = AVCOL_RANGE_MPEG;
        const std::string quality =
            std::to_string(settings_.quality >= 0 ? settings_.quality : c.default_quality);
        av_opt_set(codec_->priv_data, "crf", quality.c_str(), 0);
        if (std::string(c.encoder) == "libx264") {
            av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
        } else {
            codec_->bit_rate = 0; // constant quality
            av_opt_set(codec_->priv_data, "deadline", "realtime", 0);
            av_opt_set(codec_->priv_data, "cpu-used", "8", 0);
            av_opt_set(codec_->priv_data, "row-mt", "1", 0);
        }
    }
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int code = avcodec_open2(codec_, encoder, nullptr); code < 0) {
        return "cannot open the " + std::string(c.encoder) + " encoder: " + av_reason(code);
    }
    if (gif) {
        return open_palette_filter();
    }
    scale_ = sws_getContext(settings_.width, settings_.height, frame_format, settings_.width,
                            settings_.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                            nullptr);
    if (scale_ == nullptr) {
        return "cannot convert frames to YUV";
    }
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scale_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return {};
}

// A GIF holds 256 colours a frame: each frame gets the palette that suits it best, chosen by
// FFmpeg's palettegen, and is mapped onto it without dithering (points on black stay crisp).
std::string encoder::open_palette_filter() {
    graph_ = avfilter_graph_alloc();
    if (graph_ == nullptr) {
        return "out of memory";
    }
    const std::string source_args =
        "video_size=" + std::to_string(settings_.width) + "x" + std::to_string(settings_.height) +
        ":pix_fmt=" + std::to_string(int(frame_format)) + ":time_base=1/" +
        std::to_string(settings_.fps) + ":pixel_aspect=1/1";
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                     source_args.c_str(), nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph_) < 0) {
        return "cannot make the GIF's palette filter";
    }
    AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const int code = avfilter_graph_parse_ptr(
        graph_,
        "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];"
        "[b][p]paletteuse=new=1:dither=none",
        &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (code < 0 || avfilter_graph_config(graph_, nullptr) < 0) {
        return "cannot make the GIF's palette filter";
    }
    return {};
}

// One frame into the encoder (null: the end), and every packet it has ready into the file.
std::string encoder::encode(const std::uint32_t *pixels) {
    if (pixels == nullptr) {
        if (graph_ != nullptr) {
            if (const int code = av_buffersrc_add_frame(source_, nullptr); code < 0) {
                return av_reason(code);
            }
            if (auto why = drain(); !why.empty()) {
                return why;
            }
        }
        return send(nullptr);
    }
    if (graph_ != nullptr) {
        // The frame's own words, lent to the filter for the call, which copies them.
        av_frame_unref(picture_);
        picture_->width = settings_.width;
        picture_->height = settings_.height;
        picture_->pts = next_pts_++;
        picture_->format = frame_format;
        picture_->data[0] = reinterpret_cast<std::uint8_t *>(const_cast<std::uint32_t *>(pixels));
        picture_->linesize[0] = settings_.width * 4;
        const int code = av_buffersrc_write_frame(source_, picture_);
        picture_->data[0] = nullptr;
        return code < 0 ? av_reason(code) : drain();
    }
    // One YUV picture, reused unless the encoder still holds it.
    int code = 0;
    if (picture_->buf[0] == nullptr) {
        picture_->format = AV_PIX_FMT_YUV420P;
        picture_->width = settings_.width;
        picture_->height = settings_.height;
        code = av_frame_get_buffer(picture_, 0);
    } else {
        code = av_frame_make_writable(picture_);
    }
    if (code < 0) {
        return av_reason(code);
    }
    picture_->pts = next_pts_++;
    const std::uint8_t *source[1] = {reinterpret_cast<const std::uint8_t *>(pixels)};
    const int stride[1] = {settings_.width * 4};
    sws_scale(scale_, source, stride, 0, settings_.height, picture_->data, picture_->linesize);
    return send(picture_);
}

// The palette filter's frames, as they come out, into the encoder.
std::string encoder::drain() {
    for (;;) {
        av_frame_unref(filtered_);
        const int code = av_buffersink_get_frame(sink_, filtered_);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
            return {};
        }
        if (code < 0) {
            return av_reason(code);
        }
        if (auto why = send(filtered_); !why.empty()) {
            return why;
        }
    }
}

std::string encoder::send(AVFrame *frame) {
    int code = avcodec_send_frame(codec_, frame);
    if (code < 0) {
        return av_reason(code);
    }
    for (;;) {
        code = avcodec_receive_packet(codec_, packet_);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
            return {};
        }
        if (code < 0) {
            return av_reason(code);
        }
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        code = av_interleaved_write_frame(format_, packet_);
        if (code < 0) {
            return av_reason(code);
        }
    }
}

std::string encoder::end() {
    if (auto why = encode(nullptr); !why.empty()) {
        return why;
    }
    if (const int code = av_write_trailer(format_); code < 0) {
        return av_reason(code);
    }
    // A full disk shows here, as the last bytes are written.
    if (const int code = avio_closep(&format_->pb); code < 0) {
        return av_reason(code);
    }
    return {};
}

encoder::~encoder() {
    av_packet_free(&packet_);
    av_frame_free(&filtered_);
    av_frame_free(&picture_);
    avfilter_graph_free(&graph_);
    sws_freeContext(scale_);
    avcodec_free_context(&codec_);
    if (format_ != nullptr && format_->pb != nullptr) {
        avio_closep(&format_->pb);
    }
    avformat_free_context(format_);
}

// A reason into the caller's buffer, cut to fit.
void tell(const std::string &why, char *error, std::size_t size) {
    if (size > 0) {
        std::snprintf(error, size, "%s", why.c_str());
    }
}

bool ends_with(const char *name, const char *ending) {
    const std::size_t n = std::strlen(name), e = std::strlen(ending);
    return n >= e && std::strcmp(name + n - e, ending) == 0;
}

void *open_video(const char *path, const char *ending, const voxel_video_settings *settings,
                 char *error, std::size_t error_size) {
    av_log_set_level(AV_LOG_QUIET); // the program's own one line says what failed
    for (const container &c : containers) {
        if (ends_with(ending, c.ending)) {
            auto *video = new (std::nothrow) encoder(*settings);
            if (video == nullptr) {
                tell("out of memory", error, error_size);
                return nullptr;
            }
            if (const std::string why = video->open(c, path); !why.empty()) {
                tell(why, error, error_size);
                delete video;
                return nullptr;
            }
            return video;
        }
    }
    tell("not a video's name", error, error_size);
    return nullptr;
}

int encode_frame(void *video, const std::uint32_t *pixels, char *error, std::size_t error_size) {
    const std::string why = static_cast<encoder *>(video)->encode(pixels);
    tell(why, error, error_size);
    return why.empty() ? 0 : 1;
}

int end_video(void *video, char *error, std::size_t error_size) {
    const std::string why = static_cast<encoder *>(video)->end();
    tell(why, error, error_size);
    return why.empty() ? 0 : 1;
}

void close_video(void *video) {
    delete static_cast<encoder *>(video);
}

constexpr voxel_video_calls calls = {open_video, encode_frame, end_video, close_video};

} // namespace

const voxel_video_calls *voxel_video_module(void) {
    return &calls;
}
