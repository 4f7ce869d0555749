/*
 * Decodes H.264 access units and hands each picture on with the times of the packet it came from.
 * decode runs on the caller's thread: it picks up parameter sets, opens the decoder when there is
 * none, takes a slot and posts the packet to a serial queue, where submit feeds FFmpeg and drain
 * collects pictures. The inFlight queue ties pictures back to packets by sequence number, and a
 * packet's slot must be given back exactly once, by submit, drain or teardown. Opening and closing
 * happen on the caller's thread, closing only after the queue has run a flush.
 */
#include "track/TrackDecoder.h"

#include "platform/RuntimeFacts.h"
#include "platform/Uptime.h"
#include "track/H264.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

namespace {

constexpr std::uint64_t configurationBit = 1ULL << 62;

// FFmpeg calls this with the formats it can produce, ended by AV_PIX_FMT_NONE. opaque points at
// the decoder's hardwareFormat, and when that format is not on offer FFmpeg's own choice is used
// instead of failing.
AVPixelFormat chooseFormat(AVCodecContext* context, const AVPixelFormat* offered) {
    const int wanted = *static_cast<const int*>(context->opaque);
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == wanted) {
            return *f;
        }
    }
    return avcodec_default_get_format(context, offered);
}

// The platform's hardware device for H.264 decoding, if one opens here.
struct Hardware {
    AVBufferRef* device = nullptr;
    AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

// Tries the device types in the order listed and, for each, walks the codec's configurations until
// the index runs out. The first device that opens wins, and the caller owns the returned
// reference; with none, the format stays AV_PIX_FMT_NONE, which means software.
Hardware openHardware(const AVCodec* codec) {
    for (const AVHWDeviceType type :
         {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_VIDEOTOOLBOX, AV_HWDEVICE_TYPE_D3D11VA}) {
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
            if (!config) {
                break;
            }
            if (config->device_type != type ||
                !(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) {
                continue;
            }
            AVBufferRef* device = nullptr;
            if (av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0) == 0) {
                return {device, type, config->pix_fmt};
            }
        }
    }
    return {};
}

} // namespace

const int TrackDecoder::invalidData = AVERROR_INVALIDDATA;

void TrackDecoder::ContextDeleter::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}

TrackDecoder::TrackDecoder(ScrcpyVideoSource source, bool hasPoseFeed, bool diagnostics,
                           Handlers handlers)
    : source(std::move(source)), hasPoseFeed(hasPoseFeed), diagnostics(diagnostics),
      handlers(std::move(handlers)),
      output("com.qorvi.vistrel.track." + this->source.word().toStdString() + ".decoder") {}

TrackDecoder::~TrackDecoder() {
    teardown(false);
}

void TrackDecoder::decode(QByteArrayView payload, std::uint64_t flags,
                          std::optional<std::int64_t> exposure, std::uint64_t arrival) {
    // FFmpeg reads Annex B itself: the access unit goes in as it arrived, parameter sets
    // included, and its bytes are copied once, into the decoder's padded packet.
    const bool pictures = H264::takeParameterSets(payload, sps, pps);
    if ((flags & configurationBit) || !pictures) {
        return;
    }
    // After a failed download softwareOnly is set while hardwareFormat still names the hardware
    // format. Closing without forgetting the parameter sets lets setupDecoder reopen at once, and
    // it sets hardwareFormat to -1, so this happens once.
    if (decoder && softwareOnly && hardwareFormat != -1) {
        teardown(false);
    }
    if (!decoder) {
        setupDecoder();
    }
    if (!decoder || !format) {
        return;
    }
    std::shared_ptr<AVPacket> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!packet || av_new_packet(packet.get(), int(payload.size())) != 0) {
        throw TrackError{QStringLiteral("视频缓冲区分配失败")};
    }
    std::memcpy(packet->data, payload.constData(), size_t(payload.size()));
    // Bits 60 to 63 are masked off with a pose feed, but only 61 to 63 without one, where bit 60
    // stays part of the time stamp.
    const std::uint64_t mask = hasPoseFeed ? 0x0FFFFFFFFFFFFFFFULL : 0x1FFFFFFFFFFFFFFFULL;
    const auto pts = std::int64_t(flags & mask);
    packet->pts = pts;

    const std::uint64_t submitted = Uptime::nanoseconds();
    if (!decodeSlots.try_acquire_for(slotDeadline)) {
        throw TrackError{QStringLiteral("硬件解码器未及时返回画面")};
    }
    // Counted before the post, so the decrement in submit can't take it below zero.
    waiting += 1;
    output.post(
        [this, packet, submission = Submission{nextSequence++, pts, submitted, arrival, exposure}] {
            submit(packet, submission);
        });
}

void TrackDecoder::setupDecoder() {
    if (!sps || !pps) {
        return;
    }
    // Parameter sets that make no configuration record are refused; the decoder itself is
    // configured with them as Annex B, like the stream it reads.
    if (!H264::avcConfiguration(*sps, *pps)) {
        throw TrackError{QStringLiteral("无法读取 H.264 参数 · %1").arg(invalidData)};
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    std::unique_ptr<AVCodecContext, ContextDeleter> context(codec ? avcodec_alloc_context3(codec)
                                                                  : nullptr);
    if (!context) {
        throw TrackError{QStringLiteral("无法打开视频解码器 · %1").arg(AVERROR_DECODER_NOT_FOUND)};
    }
    const QByteArray description = H264::annexBConfiguration(*sps, *pps);
    // FFmpeg requires zeroed padding after extradata, and the buffer must come from the av_malloc
    // family because avcodec_free_context frees it.
    context->extradata = static_cast<uint8_t*>(
        av_mallocz(size_t(description.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) {
        throw TrackError{QStringLiteral("无法打开视频解码器 · %1").arg(AVERROR(ENOMEM))};
    }
    std::memcpy(context->extradata, description.constData(), size_t(description.size()));
    context->extradata_size = int(description.size());
    context->pkt_timebase = AVRational{1, 1000000};
    // Low latency: no frame held back for reordering guesses, and slice threads only (frame
    // threads would each hold a frame).
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = 0;

    const Hardware hardware = softwareOnly ? Hardware{} : openHardware(codec);
    hardwareFormat = hardware.format;
    if (hardware.device) {
        // The context takes over the device reference and releases it when freed. opaque points
        // into this object, which outlives the decoder.
        context->hw_device_ctx = hardware.device;
        context->opaque = &hardwareFormat;
        context->get_format = chooseFormat;
    }
    const int status = avcodec_open2(context.get(), codec, nullptr);
    if (status != 0) {
        throw TrackError{QStringLiteral("无法打开视频解码器 · %1").arg(status)};
    }
    const QString kind = hardware.device
                             ? QString::fromLatin1(av_hwdevice_get_type_name(hardware.type))
                             : QStringLiteral("software");
    RuntimeFacts::note(QStringLiteral("decoder.") + source.word(),
                       QStringLiteral("%1 (%2)").arg(QString::fromLatin1(codec->name), kind));
    handlers.reportInfo(QStringLiteral("%1 decoder=%2").arg(source.word(), kind));
    behind = false;
    // Stored only after the open succeeded: a throw above leaves decoder null, and the local
    // context frees itself with what it owns.
    decoder = std::move(context);
    format = description;
}

void TrackDecoder::submit(const std::shared_ptr<AVPacket>& packet, Submission submission) {
    // What is left after this packet is the backlog. With three packets queued, the first submit
    // sees 2 and turns the filter skipping on, and the last sees 0 and turns it off; the setting
    // is not touched in between.
    const int behindBy = --waiting;
    if ((behindBy > 0) != behind) {
        behind = behindBy > 0;
        decoder->skip_loop_filter = behind ? AVDISCARD_NONKEY : AVDISCARD_DEFAULT;
        if (diagnostics) {
            handlers.reportInfo(
                QStringLiteral("decode_behind source=%1 waiting=%2 loop_filter=%3")
                    .arg(source.word())
                    .arg(behindBy)
                    .arg(behind ? QStringLiteral("key_frames") : QStringLiteral("all")));
        }
    }
    decoder->reordered_opaque = submission.sequence;
    const int status = avcodec_send_packet(decoder.get(), packet.get());
    if (status == 0) {
        decodeErrors = 0;
        // Its slot comes back with its picture, or when a later picture shows it was dropped.
        inFlight.push_back(submission);
        drain();
    } else {
        // A refused packet never enters inFlight, so its slot is returned here. The error count
        // falls back to 0 at the next accepted packet; from the fifth failure in a row, each
        // further one reports again.
        decodeSlots.release();
        ++decodeErrors;
        handlers.reportInfo(QStringLiteral("%1 decode_error=%2").arg(source.word()).arg(status));
        if (decodeErrors >= maximumDecodeErrors) {
            handlers.reportError(TrackError{QStringLiteral("视频解码失败 · %1").arg(status)});
        }
    }
}

void TrackDecoder::drain() {
    for (;;) {
        AVFrame* decoded = av_frame_alloc();
        if (!decoded || avcodec_receive_frame(decoder.get(), decoded) != 0) {
            av_frame_free(&decoded);
            return;
        }
        TrackFrame::Image image = TrackFrame::adopt(decoded);
        const std::int64_t sequence = decoded->reordered_opaque;
        std::optional<Submission> submission;
        // Low delay makes the decoder give pictures in submission order: earlier submissions
        // still waiting brought no picture.
        while (!inFlight.empty() && inFlight.front().sequence <= sequence) {
            if (inFlight.front().sequence == sequence) {
                submission = inFlight.front();
            } else {
                decodeSlots.release(); // dropped inside the decoder
            }
            inFlight.pop_front();
            if (submission) {
                break;
            }
        }
        // A picture without a submission holds no slot; releasing one here would raise the
        // semaphore above slotCount.
        if (!submission) {
            continue;
        }
        if (decoded->format == hardwareFormat) {
            AVFrame* copy = av_frame_alloc();
            const int status = copy ? av_hwframe_transfer_data(copy, decoded, 0) : AVERROR(ENOMEM);
            if (status != 0 || av_frame_copy_props(copy, decoded) != 0) {
                av_frame_free(&copy);
                decodeSlots.release();
                // The next packet reopens the decoder in software.
                if (!softwareOnly.exchange(true)) {
                    handlers.reportInfo(QStringLiteral("%1 decoder=software hardware_download=%2")
                                            .arg(source.word())
                                            .arg(status));
                }
                continue;
            }
            image = TrackFrame::adopt(copy);
        }
        if (diagnostics) {
            const std::uint64_t now = Uptime::nanoseconds();
            if (now - submission->submitted > 60000000) {
                handlers.reportInfo(QStringLiteral("decode_slow source=%1 ms=%2 uptime_ms=%3")
                                        .arg(source.word())
                                        .arg((now - submission->submitted) / 1000000)
                                        .arg(now / 1000000));
            }
        }
        handlers.reportFrame(TrackFrame{std::move(image), submission->pts, submission->arrival,
                                        submission->exposure});
        // Released after the handler returns, so a slow reportFrame keeps the slot and in time
        // makes decode wait.
        decodeSlots.release();
    }
}

void TrackDecoder::teardown(bool forgetParameterSets) {
    if (decoder) {
        // Runs on the decoder's thread, behind the packets already posted, so inFlight keeps a
        // single user. The null packet starts FFmpeg's flush, and drain may still report pictures,
        // also from the destructor, so the handlers must be usable until then.
        output.sync([this] {
            if (avcodec_send_packet(decoder.get(), nullptr) == 0) {
                drain();
            }
            // What the flush did not bring out is gone, and so are its slots.
            if (!inFlight.empty()) {
                decodeSlots.release(std::ptrdiff_t(inFlight.size()));
                inFlight.clear();
            }
        });
        decoder.reset();
        format.reset();
    }
    if (forgetParameterSets) {
        sps.reset();
        pps.reset();
    }
}
