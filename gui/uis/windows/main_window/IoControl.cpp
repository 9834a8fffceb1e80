/*
 * Turns panel values into byte records and control frames, sends them to the audio device and
 * decodes the replies. The constructor makes a transaction, createDevice() opens the first device
 * path it can, and requests then go through request(), which keeps the last error and notes
 * time-outs. USB commands are built by UsbFrameBuilder and pass through send_frame() or
 * read_frame(); driver settings use request() directly or read_u32() and write_u32(). The
 * MixerMixDataForSendProcessor setters only change the shared G_FADER_DATA; the device hears of it
 * when io_set_mixer() sends a copy.
 */
#include "gui/uis/windows/main_window/IoControl.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Console lines go to standard output, one per call, flushed at once.
void console_line(std::string_view line) {
    std::cout << line << '\n' << std::flush;
}

// Turns each byte into one UTF-16 unit, which is right for ASCII only, so the paths and the
// description passed in must stay within it.
std::u16string widen_ascii(std::string_view text) {
    return {text.begin(), text.end()};
}

// The system's description of an error code, without the trailing line break.
std::string error_text(DWORD code) {
    char buffer[512] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, static_cast<DWORD>(sizeof buffer), nullptr);
    // FormatMessageA returns 0 when it has no text for the code; the string is then empty and the
    // plain number is used below.
    std::string text(buffer, std::min<std::size_t>(length, sizeof buffer));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = "error " + std::to_string(code);
    }
    return text;
}

// Lowest byte first, built by shifts: 48000 is 0xBB80 and becomes 80 BB 00 00.
std::array<uint8_t, 4> encode_u32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Reads the first four bytes, lowest first, so the span must hold at least four. Each byte is
// widened to unsigned 32 bits before its shift, so a top byte of 0x80 or more does not meet a sign
// bit.
uint32_t decode_u32(std::span<const uint8_t> bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// High byte first, unlike decode_u32(): 01 2C gives 300.
uint16_t decode_be16(std::span<const uint8_t> bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Has to be tested before an index is cast to size_t, where a negative one would become huge.
bool in_range(int index) {
    return index >= 0 && index < MAX_CHANNELS;
}

} // namespace

// ---- UsbFrameBuilder ---------------------------------------------------------------------

UsbFrameBuilder::UsbFrameBuilder(int command) {
    frame_[0] = AUDIO_REQUEST_CUR;
    // A constructor has no result to return, so a command outside one byte is kept as an error and
    // shows up in frame().
    put(1, command, "command");
    frame_[2] = 0;
}

// Writes one frame byte or records why it cannot. The first error sticks and later calls store
// nothing, so the message names the argument that failed first. A value of 256 is refused rather
// than cut to 0.
void UsbFrameBuilder::put(std::size_t at, int value, std::string_view name) {
    if (!error_.empty()) {
        return;
    }
    if (value < 0 || value > 255) {
        error_ = std::string(name) + " " + std::to_string(value) + " is not in range 0 to 255";
        return;
    }
    frame_[at] = static_cast<uint8_t>(value);
}

UsbFrameBuilder& UsbFrameBuilder::selector(int value, std::string_view name) {
    put(3, value, name);
    return *this;
}

UsbFrameBuilder& UsbFrameBuilder::channel(int value, std::string_view name) {
    put(4, value, name);
    return *this;
}

UsbFrameBuilder& UsbFrameBuilder::data_byte(std::size_t index, int value, std::string_view name) {
    // The position is checked here because put() checks only the value.
    if (index >= USB_CONTROL_DATA_SIZE) {
        if (error_.empty()) {
            error_ = "data byte " + std::to_string(index) + " lies outside the frame";
        }
        return *this;
    }
    put(USB_CONTROL_DATA_OFFSET + index, value, name);
    return *this;
}

// Stores the low 16 bits, low byte first, and drops the rest without an error. The unsigned
// conversion keeps the bit pattern of negative values: -256 is 0xFFFFFF00 and gives 00 FF.
UsbFrameBuilder& UsbFrameBuilder::data_word(int value) {
    const auto bits = static_cast<uint32_t>(value);
    frame_[USB_CONTROL_DATA_OFFSET] = static_cast<uint8_t>(bits & 0xFF);
    frame_[USB_CONTROL_DATA_OFFSET + 1] = static_cast<uint8_t>((bits >> 8) & 0xFF);
    return *this;
}

UsbFrameBuilder& UsbFrameBuilder::data(std::span<const uint8_t> bytes) {
    // Input beyond the data area is left out; a shorter input leaves the remaining data bytes as
    // they were.
    const std::size_t count = std::min(bytes.size(), USB_CONTROL_DATA_SIZE);
    std::copy_n(bytes.begin(), count, frame_.begin() + USB_CONTROL_DATA_OFFSET);
    return *this;
}

// A chain of setter calls reports its failure here: one bad argument anywhere yields nullopt
// instead of a half-filled frame.
std::optional<UsbControlFrame> UsbFrameBuilder::frame() const {
    if (!error_.empty()) {
        return std::nullopt;
    }
    return frame_;
}

// ---- Decoding -------------------------------------------------------------------------

HardwareStatus decode_hardware_status(std::span<const uint8_t, HARDWARE_STATUS_SIZE> bytes) {
    // The record is packed and mixes byte orders: volume in bytes 0 and 1, high byte first, mute
    // in byte 2, the counter in bytes 3 to 6, low byte first. 01 2C 00 05 00 00 00 decodes to
    // volume 300, mute 0 and 5 errors.
    return {.volume = decode_be16(bytes.first(2)),
            .mute = bytes[2],
            .usb_error_count = decode_u32(bytes.subspan(3, 4))};
}

// Keeps the low 16 bits, low byte first: 300 gives 2C 01 and -2 gives FE FF.
std::array<uint8_t, 2> encode_master_volume(int volume) {
    const auto bits = static_cast<uint32_t>(volume);
    return {static_cast<uint8_t>(bits & 0xFF), static_cast<uint8_t>((bits >> 8) & 0xFF)};
}

// ---- MixerMixDataForSendProcessor ----------------------------------------------------

double MixerMixDataForSendProcessor::db_to_double(double db) {
    // Below -79 dB the gain is a true zero, so -80 is fully silent, while -79 itself still gives
    // about 0.00011.
    if (db < -79) {
        return 0.0;
    }
    // Caps the gain at 2.0. Exactly 6 dB still goes through the formula and gives about 1.995, so
    // the step up to the cap is small.
    if (db > 6) {
        return 2.0;
    }
    if (db == 0) {
        return 1.0;
    }
    // For example, -20 dB gives 0.1 and -6 dB about 0.501.
    return std::pow(10.0, db / 20.0);
}

bool MixerMixDataForSendProcessor::set_cell(MixMatrix MIXER_MIX_DATA_STRUCT::*matrix,
                                            int destination, int source, double db) {
    // An index outside 0 to 31 is refused before the record is touched, so it cannot write into a
    // neighbouring row or matrix.
    if (!in_range(destination) || !in_range(source)) {
        return false;
    }
    // The member pointer picks the matrix and the first index is the destination: set_OutFromIn(2,
    // 5, -20) stores 0.1 in OutFromIn[2][5]. The dB conversion is done before store() takes the
    // record's lock; the lambda runs inside it and must not use G_FADER_DATA again.
    G_FADER_DATA.store(
        [&](MIXER_MIX_DATA_STRUCT& record) -> double& {
            return (
                record.*
                matrix)[static_cast<std::size_t>(destination)][static_cast<std::size_t>(source)];
        },
        db_to_double(db));
    return true;
}

// The one-index counterpart of set_cell(), for the Out, WdmMic and AsioLoop vectors, with the same
// bounds, dB conversion and locking.
bool MixerMixDataForSendProcessor::set_entry(MixVector MIXER_MIX_DATA_STRUCT::*vector, int channel,
                                             double db) {
    if (!in_range(channel)) {
        return false;
    }
    G_FADER_DATA.store(
        [&](MIXER_MIX_DATA_STRUCT& record) -> double& {
            return (record.*vector)[static_cast<std::size_t>(channel)];
        },
        db_to_double(db));
    return true;
}

bool MixerMixDataForSendProcessor::set_AsioLoopFromWdmSpeaker(int asioIoLoop, int WdmSpeaker,
                                                              double db) {
    return set_cell(&MIXER_MIX_DATA_STRUCT::AsioLoopFromWdmSpeaker, asioIoLoop, WdmSpeaker, db);
}

bool MixerMixDataForSendProcessor::set_AsioLoopFromAsio(int asioIoLoop, int asio, double db) {
    return set_cell(&MIXER_MIX_DATA_STRUCT::AsioLoopFromAsio, asioIoLoop, asio, db);
}

bool MixerMixDataForSendProcessor::set_OutFromIn(int out, int input, double db) {
    return set_cell(&MIXER_MIX_DATA_STRUCT::OutFromIn, out, input, db);
}

bool MixerMixDataForSendProcessor::set_OutFromWdm(int out, int WdmSpeaker, double db) {
    return set_cell(&MIXER_MIX_DATA_STRUCT::OutFromWdm, out, WdmSpeaker, db);
}

bool MixerMixDataForSendProcessor::set_OutFromAsio(int out, int asio, double db) {
    return set_cell(&MIXER_MIX_DATA_STRUCT::OutFromAsio, out, asio, db);
}

bool MixerMixDataForSendProcessor::set_WdmMicFromASIO(int wdmMic, int asio, double db) {
    return set_cell(&MIXER_MIX_DATA_STRUCT::WdmMicFromASIO, wdmMic, asio, db);
}

bool MixerMixDataForSendProcessor::set_WdmMicFromWdmSpeaker(int wdmMic, int WdmSpeaker, double db) {
    return set_cell(&MIXER_MIX_DATA_STRUCT::WdmMicFromWdmSpeaker, wdmMic, WdmSpeaker, db);
}

bool MixerMixDataForSendProcessor::set_WdmMicFromIn(int wdmMic, int inPut, double db) {
    return set_cell(&MIXER_MIX_DATA_STRUCT::WdmMicFromIn, wdmMic, inPut, db);
}

bool MixerMixDataForSendProcessor::set_Out(int out, double db) {
    return set_entry(&MIXER_MIX_DATA_STRUCT::Out, out, db);
}

bool MixerMixDataForSendProcessor::set_WdmMic(int wdmMic, double db) {
    return set_entry(&MIXER_MIX_DATA_STRUCT::WdmMic, wdmMic, db);
}

bool MixerMixDataForSendProcessor::set_AsioLoop(int asioLoop, double db) {
    return set_entry(&MIXER_MIX_DATA_STRUCT::AsioLoop, asioLoop, db);
}

// ---- BriselIoControl: connection -----------------------------------------------------

BriselIoControl::BriselIoControl() {
    // CreateTransaction takes a pointer to writable text, so the constant is copied into a local
    // string.
    std::u16string description = widen_ascii(BRISEL_TRANSACTION_DESCRIPTION);
    HANDLE transaction = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, description.data());
    // Failure is reported as INVALID_HANDLE_VALUE. Null is refused too, because the destructor
    // reads null as no transaction. Throwing here means a constructed connection starts with a
    // transaction.
    if (transaction == INVALID_HANDLE_VALUE || transaction == nullptr) {
        throw std::runtime_error("Could not create the device transaction: " +
                                 error_text(GetLastError()));
    }
    trans_ = transaction;
}

BriselIoControl::~BriselIoControl() {
    // The device was opened under the transaction, so its handle is closed before the
    // transaction's.
    close_handle();
    if (trans_ != nullptr) {
        CloseHandle(trans_);
    }
}

namespace {

// What the console last said about the device paths, for every connection of the process:
// the panel looks for its device many times a second, and a device that stays away is said
// once, not on every look. The missing paths are said again when they change, and the
// first look that opens the device after it was away says it is back.
class DevicePathReport {
public:
    static DevicePathReport& process() {
        static DevicePathReport report;
        return report;
    }

    // Takes the outcome of one createDevice() pass: the paths without a link, and the path that
    // opened or an empty view. If the only link vanishes, the first look prints it, further looks
    // print nothing, and the look that opens it again prints that it is back. The lock spans both
    // the comparison and the printing, so two threads looking at once do not both report the same
    // change.
    void look(const std::vector<std::string_view>& missing, std::string_view opened) {
        const std::lock_guard lock(mutex_);
        const bool changed = missing != said_;
        // Only views are kept, so the path texts must outlive this process-wide object. An empty
        // list is stored too, which makes a later disappearance count as a change.
        said_.assign(missing.begin(), missing.end());
        if (changed) {
            for (const std::string_view path : missing) {
                console_line("Symbolic link " + std::string(path) + " does not exist.");
            }
        }
        // away_ starts false, so an open with no failed look before it is not announced as a
        // return.
        if (!opened.empty() && away_) {
            console_line("Device " + std::string(opened) + " is back.");
        }
        away_ = opened.empty();
    }

    // The next look then behaves like the first of the process: missing paths are printed again,
    // and an open is not called a return.
    void forget() {
        const std::lock_guard lock(mutex_);
        said_.clear();
        away_ = false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string_view> said_; // the paths last said to be missing
    bool away_ = false;                  // the last look opened no device
};

} // namespace

// Tries the paths in their listed order and keeps the first that opens. When none does, it returns
// false and leaves device_ as it was.
bool BriselIoControl::createDevice() {
    std::vector<std::string_view> missing;
    for (const std::string_view path : BRISEL_BUS_DEVICE_PATHS) {
        const std::u16string widePath = widen_ascii(path);
        // Asked first to tell two cases apart: an absent link is reported through
        // DevicePathReport, on change only, while a link that exists but does not open prints its
        // error on each try.
        if (GetFileAttributesW(widePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
            missing.push_back(path);
            continue;
        }
        HANDLE handle = CreateFileTransactedW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr, trans_, nullptr, nullptr);
        if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
            // Read before any console output, which could change the thread's last error.
            const DWORD code = GetLastError();
            // A later path that opens does not clear the flag, so the caller can still learn of
            // the time-out after the whole attempt.
            timedOut_ = timedOut_ || code == ERROR_SEM_TIMEOUT;
            console_line("Error: Could not open device " + std::string(path) +
                         ", Error is: " + error_text(code) + ", Code: " + std::to_string(code));
            continue;
        }
        DevicePathReport::process().look(missing, path);
        close_handle(); // a handle from an earlier call is replaced
        device_ = handle;
        return true;
    }
    DevicePathReport::process().look(missing, {});
    return false;
}

void BriselIoControl::forgetReportedPaths() {
    DevicePathReport::process().forget();
}

void BriselIoControl::close_handle() {
    if (device_ != nullptr) {
        CloseHandle(device_); // nothing to do about a failed close
        // Cleared so that the destructor does not close the handle a second time after an explicit
        // close, and so that a later request() fails with "no device is open".
        device_ = nullptr;
    }
}

bool BriselIoControl::request(uint32_t code, std::span<const uint8_t> input,
                              std::span<uint8_t> output) {
    // Without an open device the driver is not called, and timedOut_ stays unchanged, so a missing
    // device does not count as a stall.
    if (device_ == nullptr) {
        lastError_ = "no device is open";
        return false;
    }
    DWORD returned = 0;
    // Buffered requests never write their input; the signature just is not const.
    void* in = input.empty() ? nullptr : const_cast<uint8_t*>(input.data());
    // An empty span is passed as a null pointer with length 0.
    void* out = output.empty() ? nullptr : output.data();
    // No OVERLAPPED structure is given, so the calling thread blocks until the driver completes
    // the request. That also means the caller's buffers need to live only as long as this call.
    const BOOL ok = DeviceIoControl(device_, code, in, static_cast<DWORD>(input.size()), out,
                                    static_cast<DWORD>(output.size()), &returned, nullptr);
    if (!ok) {
        const DWORD code = GetLastError();
        timedOut_ = timedOut_ || code == ERROR_SEM_TIMEOUT;
        lastError_ = error_text(code);
        return false;
    }
    return true;
}

// ---- BriselIoControl: USB control frames ---------------------------------------------

bool BriselIoControl::io_write_usb_control(const UsbControlFrame& buf_byte) {
    if (!request(USB_CONTROL_WRITE, buf_byte, {})) {
        return false;
    }
    // Only a frame that went out is followed by the pause; a failed one returns at once.
    pause_after_write();
    return true;
}

void BriselIoControl::pause_after_write() {
    Sleep(1); // keeps consecutive frames at least 1 ms apart for the device
}

std::optional<UsbControlReply>
BriselIoControl::io_read_usb_control(const UsbControlFrame& inputBuffer) {
    // Zeroed first, so bytes the driver does not fill read as 0.
    UsbControlReply reply{};
    if (!request(USB_CONTROL_READ, inputBuffer, reply)) {
        return std::nullopt;
    }
    return reply;
}

bool BriselIoControl::send_frame(const UsbFrameBuilder& builder) {
    const auto frame = builder.frame();
    // A builder that holds an error gives false without reaching the device, so the result alone
    // does not tell a bad argument from a failed request.
    return frame && io_write_usb_control(*frame);
}

std::optional<UsbControlReply> BriselIoControl::read_frame(const UsbFrameBuilder& builder) {
    const auto frame = builder.frame();
    if (!frame) {
        return std::nullopt;
    }
    return io_read_usb_control(*frame);
}

bool BriselIoControl::io_set_mic_volume(int ch, int volume) {
    UsbFrameBuilder builder(AUDIO_IN_FU_ID);
    builder.selector(AUDIO_FU_CONTROL_VOLUME).channel(ch).data_word(volume);
    // Checked here to print the builder's message, which send_frame() would reduce to a bare
    // false. Only the channel can cause it, as data_word() accepts any volume.
    if (!builder.frame()) {
        console_line("Failed to set mic volume: " + builder.error());
        return false;
    }
    return send_frame(builder);
}

bool BriselIoControl::io_set_out_volume(int ch, int volume) {
    UsbFrameBuilder builder(AUDIO_OUT_FU_ID);
    builder.selector(AUDIO_FU_CONTROL_VOLUME).channel(ch).data_word(volume);
    return send_frame(builder);
}

bool BriselIoControl::io_set_out_mute(int ch, int enable) {
    UsbFrameBuilder builder(AUDIO_OUT_FU_ID);
    builder.selector(AUDIO_FU_CONTROL_MUTE).channel(ch).data_byte(0, enable, "enable");
    return send_frame(builder);
}

bool BriselIoControl::io_set_mic_20db(int ch, int enable) {
    // The on/off value travels in the selector byte, not in the data area as io_set_out_mute()
    // does. The 48 V and instrument requests below use the same layout.
    return send_frame(
        UsbFrameBuilder(AUDIO_IN_SET_MIC_20_DB).selector(enable, "enable").channel(ch));
}

bool BriselIoControl::io_set_mic_48v(int ch, int enable) {
    return send_frame(UsbFrameBuilder(AUDIO_IN_SET_48V).selector(enable, "enable").channel(ch));
}

bool BriselIoControl::io_mic_instr_switch(int ch, int enable) {
    return send_frame(UsbFrameBuilder(MIC_INT_SWITCH).selector(enable, "enable").channel(ch));
}

bool BriselIoControl::io_send_i2c_2_device(int addr, int reg, int data) {
    console_line("send i2c to device");
    UsbFrameBuilder builder(I2C_SEND_TO_DEVICE);
    // The order of the three data bytes is fixed: address, register, value. If one of them lies
    // outside 0 to 255, nothing is sent.
    builder.data_byte(0, addr, "addr").data_byte(1, reg, "reg").data_byte(2, data, "data");
    return send_frame(builder);
}

bool BriselIoControl::io_set_otg_chip_off() {
    return send_frame(UsbFrameBuilder(TURN_OFF_OTG_CHIP));
}

bool BriselIoControl::io_set_otg_chip_on() {
    return send_frame(UsbFrameBuilder(TURN_ON_OTG_CHIP));
}

bool BriselIoControl::io_send_ota_start() {
    return send_frame(UsbFrameBuilder(START_OTA));
}

bool BriselIoControl::io_adc_tlv320_reset() {
    console_line("reset adc");
    return send_frame(UsbFrameBuilder(RESET_ADC_BY_I2C));
}

bool BriselIoControl::io_dac_reset() {
    return send_frame(UsbFrameBuilder(RESET_DAC_BY_I2C));
}

bool BriselIoControl::io_close_feedback() {
    return send_frame(UsbFrameBuilder(CLOSE_FEEDBACK));
}

std::optional<UsbControlReply> BriselIoControl::io_get_firmware_version() {
    return read_frame(UsbFrameBuilder(GET_FIRMWARE_VERSION));
}

std::optional<UsbControlReply> BriselIoControl::io_get_mic_20db(int ch) {
    // Uses the same command as io_set_mic_20db(); sending it as a read instead of a write makes it
    // a query.
    return read_frame(UsbFrameBuilder(AUDIO_IN_SET_MIC_20_DB).channel(ch));
}

std::optional<UsbControlReply> BriselIoControl::io_check_device(std::span<const uint8_t> buf) {
    const auto frame = UsbFrameBuilder(CHECK_DATA).data(buf).frame();
    // The same frame is written and then read with. The read is tried only after a successful
    // write, whose 1 ms pause separates the two.
    if (!frame || !io_write_usb_control(*frame)) {
        return std::nullopt;
    }
    return io_read_usb_control(*frame);
}

// ---- BriselIoControl: driver requests --------------------------------------------------

std::optional<uint32_t> BriselIoControl::read_u32(uint32_t code, std::size_t outputSize,
                                                  std::string_view failureLine) {
    // Zeroed, so a reply shorter than four bytes decodes with zeros in the missing places.
    // outputSize is the room offered to the driver and must not exceed these 1024 bytes; only the
    // first four are decoded.
    std::array<uint8_t, 1024> buffer{};
    if (!request(code, {}, std::span(buffer).first(outputSize))) {
        console_line(failureLine);
        return std::nullopt;
    }
    return decode_u32(buffer);
}

bool BriselIoControl::write_u32(uint32_t code, uint32_t value) {
    // The temporary array lives until the call returns, which is long enough because request()
    // waits for the driver.
    return request(code, encode_u32(value), {});
}

bool BriselIoControl::io_set_wdm_num(uint32_t num) {
    console_line("we need change wdm numbers, wdm set num: " + std::to_string(num));
    return write_u32(SET_UDE_NUM, num);
}

std::optional<uint32_t> BriselIoControl::io_get_wdm_numbers() {
    return read_u32(GET_UDE_NUM, 1024, "Error: Could not get wdm numbers");
}

bool BriselIoControl::io_set_master_volume(int volume) {
    return request(IOCTL_SET_MASTER_VOLUME, encode_master_volume(volume), {});
}

ValueOrNone<HardwareStatus> BriselIoControl::io_get_vol_mute_error() {
    std::array<uint8_t, HARDWARE_STATUS_SIZE> buffer{};
    if (!request(IOCTL_GET_HARDWARE_STATUS, {}, buffer)) {
        console_line("Error: Could not get hardware status: " + lastError_);
        return NoneText{};
    }
    return decode_hardware_status(buffer);
}

ValueOrNone<std::array<uint16_t, 1>> BriselIoControl::io_get_master_volume() {
    std::array<uint8_t, 2> buffer{};
    if (!request(IOCTL_GET_MASTER_VOLUME, {}, buffer)) {
        return NoneText{};
    }
    return std::array<uint16_t, 1>{decode_be16(buffer)};
}

ValueOrNone<uint32_t> BriselIoControl::io_get_driver_version() {
    std::array<uint8_t, 4> buffer{};
    if (!request(IOCTL_GET_DRIVER_VERSION, {}, buffer)) {
        console_line("Error: Could not get driver version");
        return NoneText{};
    }
    return decode_u32(buffer);
}

bool BriselIoControl::io_set_master_mute(int enable) {
    // Checked before the cast to one byte, where 256 would turn into 0.
    if (enable < 0 || enable > 255) {
        return false;
    }
    const std::array<uint8_t, 1> input{static_cast<uint8_t>(enable)};
    return request(IOCTL_SET_MASTER_MUTE, input, {});
}

ValueOrNone<uint8_t> BriselIoControl::io_get_master_mute() {
    std::array<uint8_t, 1> buffer{};
    if (!request(IOCTL_GET_MASTER_MUTE, {}, buffer)) {
        console_line("Error: Could not get master mute");
        return NoneText{};
    }
    return buffer[0];
}

bool BriselIoControl::io_set_sample_rate(uint32_t sampleRate) {
    return write_u32(IOCTL_SET_SAMPLERATE, sampleRate);
}

std::optional<uint32_t> BriselIoControl::io_get_current_sample_rate() {
    return read_u32(IOCTL_ASIO_GET_SAMPLERATE, 1024, "Error: Could not get sample rate");
}

bool BriselIoControl::io_set_mixer(const MIXER_MIX_DATA_STRUCT& buf) {
    // The struct is sent exactly as it lies in memory. This relies on the size, offset and byte
    // order assertions in GLOBAL.h, so a changed member there changes what the driver receives.
    const auto bytes = std::as_bytes(std::span(&buf, 1));
    return request(IOCTL_SET_MIXER, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                   {});
}

bool BriselIoControl::io_set_mixer(const SharedMixRecord& shared) {
    // A send thread's stack need not hold 66 kB; the copy lives on the heap.
    const auto copy = std::make_unique<MIXER_MIX_DATA_STRUCT>();
    // The record's lock is held only for this copy, so a slow device does not block fader changes.
    shared.copy_to(*copy);
    return io_set_mixer(*copy);
}

bool BriselIoControl::io_set_buffer_size(uint32_t buffer_size) {
    return write_u32(IOCTL_SET_BUFFER_SIZE, buffer_size);
}

std::optional<uint32_t> BriselIoControl::io_get_buffer_size() {
    // Offers the driver exactly the four bytes that are decoded, where the other read_u32()
    // callers offer the whole buffer.
    return read_u32(IOCTL_ASIO_BUFFER_SIZE, 4, "Error: Could not get buffer size");
}

std::optional<uint32_t> BriselIoControl::io_get_usb_buffer_size() {
    return read_u32(IOCTL_GET_USB_BUFFER_SIZE, 1024, "Error: Could not get usb buffer size");
}

bool BriselIoControl::io_set_usb_buffer_size(uint32_t buffer_size) {
    return write_u32(IOCTL_SET_USB_BUFFER_SIZE, buffer_size);
}

bool BriselIoControl::io_get_meter_data(MIXER_METER_DATA_STRUCT& buffer) {
    // The driver fills the caller's struct directly, so after a false result its levels must not
    // be taken for a new poll.
    const auto bytes = std::as_writable_bytes(std::span(&buffer, 1));
    return request(MIXER_GET_METER, {}, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
}

bool BriselIoControl::io_stop_all_audio() {
    return request(STOP_ALL_AUDIO, {}, {});
}

bool BriselIoControl::io_audio_init() {
    return request(AUDIO_INIT, {}, {});
}

bool BriselIoControl::io_restart_audio() {
    return request(RESTART_AUDIO, {}, {});
}

std::optional<uint32_t> BriselIoControl::io_get_device_pid() {
    return read_u32(GET_DEVICE_PID, 1024, "Error: Could not get device pid");
}

bool BriselIoControl::io_set_safe_mode_on() {
    return request(SET_SAFE_MODE_ON, {}, {});
}

bool BriselIoControl::io_set_safe_mode_off() {
    return request(SET_SAFE_MODE_OFF, {}, {});
}

bool BriselIoControl::io_set_clock_internal() {
    // 0 selects the internal clock and 1, below, the external one; both go through the same
    // request code.
    return write_u32(SET_CLOCK_SOURCE, 0);
}

bool BriselIoControl::io_set_clock_external() {
    return write_u32(SET_CLOCK_SOURCE, 1);
}
