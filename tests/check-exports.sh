#!/usr/bin/env bash
# Checks the shared library's dynamic symbol table: the library's interface
# is exported, the backend's operations and the host's symbols are not.
set -euo pipefail
lib="$1"
nm_tool="${2:-nm}"
defined="$("$nm_tool" -D --defined-only "$lib" | awk '{print $NF}')"
demangled="$("$nm_tool" -D --defined-only -C "$lib")"
status=0

must_export=(
    # Plain C++ functions: plug-ins declare them as such.
    _Z5crc16Pht _Z9get_ttimeN5boost10posix_time5ptimeE
    tivu_modbus_new_rtu _tivu_modbus_init_common tivu_modbus_set_slave tivu_modbus_free
    _tivu_error_print _tivu_modbus_rtu_set_serial_mode _tivu_modbus_rtu_get_serial_mode
    _tivu_modbus_rtu_set_rts _tivu_modbus_rtu_get_rts
    tivu_compute_meta_length_after_function tivu_compute_data_length_after_meta
    tivu_compute_response_length_from_request tivu_check_confirmation
    tivu_modbus_set_bits_from_byte tivu_modbus_set_bits_from_bytes tivu_modbus_get_byte_from_bits
    tivu_modbus_get_float tivu_modbus_get_float_dcba tivu_modbus_set_float tivu_modbus_set_float_dcba
    _tivu_modbus_rtu_backend
    tivu_modbus_version_major tivu_modbus_version_minor tivu_modbus_version_micro
)
for name in "${must_export[@]}"; do
    if ! grep -qx "$name" <<<"$defined"; then echo "not exported: $name"; status=1; fi
done

for cls in VDeviceInterface TQRVDevice TQRSPDevice TQRSocketDevice TQRDIDevice TQRAIDevice \
    SPModbus PMBusProtocol; do
    for what in "vtable for" "typeinfo for"; do
        if ! grep -q "$what $cls\$" <<<"$demangled"; then echo "not exported: $what $cls"; status=1; fi
    done
done
for fn in "exec\(\[abi:cxx11\]\)\?(char const\*)" "TQRVDevice::Reset()" "SPModbus::process(unsigned char\*, unsigned int)" \
    "PMBusProtocol::write_pmbus_cmd(unsigned char, unsigned char)"; do
    if ! grep -q " $fn\$" <<<"$demangled"; then echo "not exported: $fn"; status=1; fi
done

# The backend's operations are reached only through its table.
if grep -E '^_tivu_modbus_rtu_(build_request_basis|build_response_basis|prepare_response_tid|send_msg_pre|send|receive|recv|check_integrity|pre_check_confirmation|connect|close|flush|select|free|set_slave)$' <<<"$defined"; then
    echo "backend operations must stay local"; status=1
fi
# The host's symbols come from the process that loads the library.
if grep -E '^(web_port|_ZN8HttpTool)' <<<"$defined"; then
    echo "host symbols must not be defined here"; status=1
fi
# The utilities are not C functions: a C++ declaration would not link.
if grep -Ex 'crc16|get_ttime' <<<"$defined"; then
    echo "crc16 and get_ttime must have C++ linkage"; status=1
fi
# Nothing of the file-local helpers leaks.
if grep -q 'anonymous namespace' <<<"$demangled"; then
    echo "file-local symbols exported"; status=1
fi
[ $status -eq 0 ] && echo "exports ok: $(wc -l <<<"$defined") symbols"
exit $status
