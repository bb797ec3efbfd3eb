#include <TQRDevice/SPModbus.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <TQRDevice/internal/OutputLine.h>

namespace {

int BytesForBits(int nb) {
    return nb / 8 + ((nb % 8) != 0 ? 1 : 0);
}

// The checks of a multiple write: too many values for one request, or values
// to send from nowhere. Sets errno and gives true when the write is refused.
bool RefuseWrite(int nb, int limit, const void* src) {
    if (nb > limit) {
        errno = EMBMDATA;
        return true;
    }
    if (nb > 0 && src == nullptr) {
        errno = EINVAL;
        return true;
    }
    return false;
}

}  // namespace

SPModbus::SPModbus()
    : ctx_(tivu_modbus_new_rtu()),
      tab_bits_{},
      tab_registers_{},
      req_{},
      rc_(0),
      function_(0),
      addr_(0),
      nb_(0),
      head_length_(0),
      msg_length_(0),
      err_(0) {
    // Every request is framed through the context; a device without one
    // could not send anything.
    if (ctx_ == nullptr) throw std::bad_alloc();
    tivu_modbus_set_slave(ctx_, 1);
}

SPModbus::~SPModbus() {
    tivu_modbus_free(ctx_);
}

int SPModbus::InitSetting(const Json::Value&) {
    // TQRSPDevice::Init has applied the base settings already.
    set_peer_addr(dev_addr_);
    return 1;
}

void SPModbus::set_peer_addr(int addr) {
    tivu_modbus_set_slave(ctx_, addr);
}

bool SPModbus::on_error() {
    tqr::out::Write("SPModbus get error\n");
    return false;
}

int SPModbus::modbus_read_bits(int addr, int nb) {
    return read_registers(TIVU_FC_READ_COILS, addr, nb);
}

int SPModbus::modbus_read_input_bits(int addr, int nb) {
    return read_registers(TIVU_FC_READ_DISCRETE_INPUTS, addr, nb);
}

int SPModbus::modbus_read_registers(int addr, int nb) {
    return read_registers(TIVU_FC_READ_HOLDING_REGISTERS, addr, nb);
}

int SPModbus::modbus_read_input_registers(int addr, int nb) {
    return read_registers(TIVU_FC_READ_INPUT_REGISTERS, addr, nb);
}

int SPModbus::read_registers(int function, int addr, int nb) {
    int limit;
    switch (function) {
        case TIVU_FC_READ_COILS:
        case TIVU_FC_READ_DISCRETE_INPUTS:
            limit = kMaxReadBits;
            break;
        case TIVU_FC_READ_HOLDING_REGISTERS:
        case TIVU_FC_READ_INPUT_REGISTERS:
            limit = kMaxReadRegisters;
            break;
        default:
            // Only the four reads have a reply that fits the tables.
            errno = EINVAL;
            return 0;
    }
    // The limits are the table sizes, so no reply can overrun them.
    if (nb > limit) return 0;

    nb_ = nb;
    return FinishRequest(StartRequest(function, addr, nb));
}

int SPModbus::modbus_write_bit(int addr, int status) {
    return FinishRequest(StartRequest(TIVU_FC_WRITE_SINGLE_COIL, addr, status != 0 ? 0xFF00 : 0));
}

int SPModbus::modbus_write_register(int addr, int value) {
    return FinishRequest(StartRequest(TIVU_FC_WRITE_SINGLE_REGISTER, addr, value));
}

int SPModbus::modbus_write_bits(int addr, int nb, const unsigned char* src) {
    if (RefuseWrite(nb, kMaxWriteBits, src)) return 0;

    nb_ = nb;
    int length = StartRequest(TIVU_FC_WRITE_MULTIPLE_COILS, addr, nb);
    // A quantity of 0 or less carries no data.
    const int bytes = nb > 0 ? BytesForBits(nb) : 0;
    req_[length++] = static_cast<std::uint8_t>(bytes);
    std::memset(req_ + length, 0, static_cast<std::size_t>(bytes));
    for (int k = 0; k < nb; ++k) {
        if (src[k] != 0) req_[length + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
    }
    return FinishRequest(length + bytes);
}

int SPModbus::modbus_write_registers(int addr, int nb, const unsigned short* src) {
    if (RefuseWrite(nb, kMaxWriteRegisters, src)) return 0;

    nb_ = nb;
    int length = StartRequest(TIVU_FC_WRITE_MULTIPLE_REGISTERS, addr, nb);
    const int count = nb > 0 ? nb : 0;
    req_[length++] = static_cast<std::uint8_t>(2 * count);
    for (int i = 0; i < count; ++i) {
        req_[length++] = static_cast<std::uint8_t>(src[i] >> 8);
        req_[length++] = static_cast<std::uint8_t>(src[i] & 0xFF);
    }
    return FinishRequest(length);
}

int SPModbus::StartRequest(int function, int addr, int field) {
    // A partial reply to the previous request is of no use any more.
    rx_len_ = 0;
    function_ = function;
    addr_ = addr;
    head_length_ = static_cast<std::int32_t>(
        ctx_->backend->header_length + 1 +
        tivu_compute_meta_length_after_function(function, MSG_CONFIRMATION));
    msg_length_ = 0;
    return ctx_->backend->build_request_basis(ctx_, function, addr, field, req_);
}

int SPModbus::FinishRequest(int length) {
    length = ctx_->backend->send_msg_pre(req_, length);
    // Fixed to the serial line's own send: a driver's SendData override is
    // not part of the Modbus exchange.
    return TQRSPDevice::SendData(req_, static_cast<unsigned int>(length));
}

bool SPModbus::process(unsigned char* data, unsigned int length) {
    // Nothing has been asked yet, so there is nothing to hold the bytes
    // against.
    if (function_ == 0) return true;
    if (data == nullptr) length = 0;

    // Written so that no huge length can wrap the sum.
    if (rx_len_ > kRxBufSize || length > kRxBufSize - rx_len_) {
        Reset();
        return false;
    }
    if (length != 0) std::memcpy(rx_buf_ + rx_len_, data, length);
    rx_len_ += length;

    if (msg_length_ == 0) {
        const unsigned int h = ctx_->backend->header_length;
        if (rx_len_ > h && rx_buf_[h] >= TIVU_EXCEPTION_FLAG) {
            // An exception reply is 5 bytes whatever was asked; for a write
            // that is less than the head, so waiting for the head would wait
            // for bytes that never come.
            msg_length_ = static_cast<std::int32_t>(
                h + 1 + tivu_compute_meta_length_after_function(rx_buf_[h], MSG_CONFIRMATION) +
                tivu_compute_data_length_after_meta(ctx_, rx_buf_, MSG_CONFIRMATION));
        } else if (rx_len_ >= static_cast<std::uint32_t>(head_length_)) {
            msg_length_ =
                head_length_ + tivu_compute_data_length_after_meta(ctx_, rx_buf_, MSG_CONFIRMATION);
        } else {
            return true;
        }
    }
    // Complete only at exactly the expected length; trailing bytes keep the
    // reply from completing until the buffer is emptied.
    if (rx_len_ != static_cast<std::uint32_t>(msg_length_)) return true;

    rc_ = tivu_check_confirmation(ctx_, req_, rx_buf_, static_cast<int>(rx_len_), &err_);
    rx_len_ = 0;
    if (rc_ == -1) return on_error();
    return Deliver();
}

bool SPModbus::Deliver() {
    const std::uint8_t* r = rx_buf_;
    switch (function_) {
        case TIVU_FC_READ_COILS:
        case TIVU_FC_READ_DISCRETE_INPUTS: {
            // The reply holds whole bytes; bits past the quantity are padding.
            int stored = nb_ < rc_ * 8 ? nb_ : rc_ * 8;
            if (stored < 0) stored = 0;
            for (int k = 0; k < stored; ++k) {
                tab_bits_[k] = static_cast<std::uint8_t>((r[3 + k / 8] >> (k % 8)) & 1u);
            }
            return on_data(kKindBits, stored);
        }
        case TIVU_FC_READ_HOLDING_REGISTERS:
        case TIVU_FC_READ_INPUT_REGISTERS: {
            // A quantity below 0 travels in its low 16 bits and may ask for
            // more than the table holds; keep the store inside it.
            const int stored = rc_ < kMaxReadRegisters ? rc_ : kMaxReadRegisters;
            for (int i = 0; i < stored; ++i) {
                tab_registers_[i] = static_cast<std::uint16_t>((r[3 + 2 * i] << 8) | r[4 + 2 * i]);
            }
            return on_data(kKindRegisters, stored);
        }
        case TIVU_FC_WRITE_SINGLE_COIL:
            tab_registers_[0] = static_cast<std::uint16_t>((r[4] << 8) | r[5]);
            return on_data(kKindRegisters, 1);
        case TIVU_FC_WRITE_SINGLE_REGISTER: {
            tqr::out::Line line;
            line << "MODBUS_FC_WRITE_SINGLE_REGISTER msg_buf:";
            for (int i = 0; i < 4; ++i) {
                line << (i == 0 ? "0x" : " 0x");
                line.Hex(r[i]);
            }
            (line << '\n').Write();
            tab_registers_[0] = static_cast<std::uint16_t>((r[4] << 8) | r[5]);
            return on_data(kKindRegisters, 1);
        }
        case TIVU_FC_WRITE_MULTIPLE_COILS:
        case TIVU_FC_WRITE_MULTIPLE_REGISTERS:
            // The echoed start address and quantity.
            tab_registers_[0] = static_cast<std::uint16_t>((r[2] << 8) | r[3]);
            tab_registers_[1] = static_cast<std::uint16_t>((r[4] << 8) | r[5]);
            return on_data(kKindRegisters, 2);
        default:
            return true;
    }
}
