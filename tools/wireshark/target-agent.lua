-- Dissector for the target agent's two TCP protocols:
--   * the host connection (default port 1234): frames of one length byte N, N bytes of a
--     protobuf Frame.Header (length, type, timestamp, versionToken), then `length` payload
--     bytes, in both directions;
--   * the command-and-control port 1235: three hex digits H, H bytes of header text
--     "length: <n> type: <t> timestamp: <ts> versionToken: <v>", one separator byte, then
--     the payload.
-- Protobuf varints are decoded here, so no .proto files or protobuf dissector are needed.
--
-- Load it from the personal Lua plugins folder, or with
--   wireshark -X lua_script:target-agent.lua    /    tshark -X lua_script:target-agent.lua

local ta = Proto("ta", "Target Agent Protocol")

local PROTOCOL_VERSION_TOKEN = 4477
local MAX_CC_REQUEST_SIZE = 1023
local TYPE_RESOURCE_MONITOR = 2
local TYPE_CONTROL = 3

-- Names as the schema declares them.
local message_type_names = {
    [0] = "MSG_TYPE_0", [1] = "MSG_TYPE_1", [2] = "MSG_TYPE_RESOURCE_MONITOR",
    [3] = "MSG_TYPE_PROT_HANDLER_CTRL", [99] = "MSG_TYPE_CHRONO_CALIBRATION",
}
for value = 4, 20 do message_type_names[value] = "MSG_TYPE_" .. value end

local control_id_names = {
    [0] = "CTRL_MSG_ID_0", [1] = "CTRL_MSG_ID_1", [2] = "CTRL_MSG_ID_2",
    [3] = "CTRL_HEARTBEAT_REQUEST", [10] = "CTRL_MSG_ID_10",
    [11] = "CTRL_HEARTBEAT_RESPONSE", [20] = "CTRL_EVT_VERSION_INFO",
}

local f = {
    length_byte = ProtoField.uint8("ta.length_byte", "Header length", base.DEC),
    header = ProtoField.bytes("ta.header", "Header"),
    length = ProtoField.int32("ta.length", "Payload length", base.DEC),
    type = ProtoField.uint32("ta.type", "Type", base.DEC, message_type_names),
    timestamp = ProtoField.int64("ta.timestamp", "Timestamp (ms)", base.DEC),
    version = ProtoField.uint32("ta.version", "Version token", base.DEC),
    payload = ProtoField.bytes("ta.payload", "Payload"),
    malformed = ProtoField.bytes("ta.malformed", "Skipped bytes"),

    ctrl_id = ProtoField.uint32("ta.ctrl.id", "Control id", base.DEC, control_id_names),
    ctrl_ts_ms = ProtoField.int64("ta.ctrl.timestamp.ms", "Timestamp milliseconds", base.DEC),
    ctrl_ts_us = ProtoField.int32("ta.ctrl.timestamp.us", "Timestamp microseconds", base.DEC),
    ctrl_major = ProtoField.int32("ta.ctrl.version.major", "Major version", base.DEC),
    ctrl_minor = ProtoField.int32("ta.ctrl.version.minor", "Minor version", base.DEC),

    rm_text = ProtoField.string("ta.rm.text", "Resource sample"),
    rm_pair = ProtoField.string("ta.rm.pair", "Pair"),
    rm_key = ProtoField.string("ta.rm.key", "Key"),
    rm_value = ProtoField.string("ta.rm.value", "Value"),
    rm_cpu = ProtoField.double("ta.rm.cpu", "CPU load (%)"),
    rm_mem_total = ProtoField.uint64("ta.rm.mem_total_kb", "Memory total (kB)", base.DEC),
    rm_mem_available = ProtoField.uint64("ta.rm.mem_available_kb", "Memory available (kB)",
                                         base.DEC),

    cc_size = ProtoField.uint16("ta.cc.size", "Header text size", base.DEC),
    cc_header = ProtoField.string("ta.cc.header", "Header text"),
    cc_length = ProtoField.uint32("ta.cc.length", "Payload length", base.DEC),
    cc_type = ProtoField.uint32("ta.cc.type", "Type", base.DEC, message_type_names),
    cc_timestamp = ProtoField.uint64("ta.cc.timestamp", "Timestamp", base.DEC),
    cc_version = ProtoField.uint32("ta.cc.version", "Version token", base.DEC),
    cc_separator = ProtoField.uint8("ta.cc.separator", "Separator", base.HEX),
    cc_payload = ProtoField.bytes("ta.cc.payload", "Payload"),
}
ta.fields = f

local e = {
    bad_header = ProtoExpert.new("ta.expert.bad_header",
        "Header does not parse; the agent skips its length byte and header bytes",
        expert.group.MALFORMED, expert.severity.ERROR),
    version = ProtoExpert.new("ta.expert.version", "Version token is not 4477",
        expert.group.PROTOCOL, expert.severity.WARN),
    bad_control = ProtoExpert.new("ta.expert.bad_control",
        "Control payload does not parse; the agent ignores it",
        expert.group.MALFORMED, expert.severity.WARN),
    bad_request = ProtoExpert.new("ta.expert.bad_request",
        "Command-and-control request does not parse; the agent drops what it holds",
        expert.group.MALFORMED, expert.severity.ERROR),
    long_request = ProtoExpert.new("ta.expert.long_request",
        "Request longer than 1023 bytes; the agent cannot take it",
        expert.group.PROTOCOL, expert.severity.WARN),
}
ta.experts = { e.bad_header, e.version, e.bad_control, e.bad_request, e.long_request }

ta.prefs.host_port = Pref.uint("Host port", 1234, "TCP port of the agent's host connection")
ta.prefs.tls = Pref.bool("TLS", false, "The ports carry TLS; decrypt it with tls.keylog_file")
ta.prefs.cc_port = Pref.uint("Command-and-control port", 1235,
                             "TCP port of the agent's command-and-control requests")

---------------------------------------------------------------------------------------------
-- Protobuf wire format

-- Reads one varint at `offset` within [offset, limit). Returns the UInt64 value and the
-- offset behind it, or nil when it runs past `limit` or over ten bytes.
local function read_varint(tvb, offset, limit)
    local value = UInt64(0)
    for index = 0, 9 do
        if offset + index >= limit then return nil end
        local byte = tvb(offset + index, 1):uint()
        local shift = 7 * index
        if shift < 64 then value = value:bor(UInt64(bit32.band(byte, 0x7f)):lshift(shift)) end
        if byte < 0x80 then return value, offset + index + 1 end
    end
    return nil
end

local function as_uint32(value) return value:lower() end

-- int32 and enumerations are the low 32 bits, sign included.
local function as_int32(value)
    local low = value:lower()
    if low >= 0x80000000 then return low - 0x100000000 end
    return low
end

local function as_int64(value) return Int64(value:lower(), value:higher()) end

-- Splits a protobuf message into its fields: fields[number] is the last occurrence as
-- { wire = wire type, value = UInt64 (varints), offset, size (whole field or its contents) }.
-- Returns nil when the bytes are not a well-formed message.
local function parse_fields(tvb, offset, size)
    local fields = {}
    local limit = offset + size
    while offset < limit do
        local start = offset
        local key
        key, offset = read_varint(tvb, offset, limit)
        if key == nil then return nil end
        local number = key:rshift(3):lower()
        local wire = bit32.band(key:lower(), 7)
        if number == 0 then return nil end
        if wire == 0 then
            local value, next_offset = read_varint(tvb, offset, limit)
            if value == nil then return nil end
            fields[number] = { wire = 0, value = value, offset = offset,
                               size = next_offset - offset }
            offset = next_offset
        elseif wire == 2 then
            local length, data = read_varint(tvb, offset, limit)
            if length == nil or length:higher() ~= 0 or data + length:lower() > limit then
                return nil
            end
            fields[number] = { wire = 2, offset = data, size = length:lower() }
            offset = data + length:lower()
        elseif wire == 1 or wire == 5 then
            local width = wire == 1 and 8 or 4
            if offset + width > limit then return nil end
            fields[number] = { wire = wire, offset = offset, size = width }
            offset = offset + width
        else
            return nil  -- groups and reserved wire types: the lite runtime refuses them too
        end
        fields[number].field_offset = start
    end
    return fields
end

local function varint_field(fields, number)
    local field = fields[number]
    if field ~= nil and field.wire == 0 then return field end
    return nil
end

-- A required enumeration field counts as set only with a value the enumeration declares.
local function enum_field(fields, number, names)
    local field = varint_field(fields, number)
    if field ~= nil and names[as_int32(field.value)] ~= nil then return field end
    return nil
end

local function message_field(fields, number)
    local field = fields[number]
    if field ~= nil and field.wire == 2 then return field end
    return nil
end

---------------------------------------------------------------------------------------------
-- Payloads

local function add_control(tvb, offset, size, tree)
    local subtree = tree:add(tvb(offset, size), "Control message")
    local fields = size > 0 and parse_fields(tvb, offset, size) or {}
    local valid = fields ~= nil
    fields = fields or {}
    local id = enum_field(fields, 1, control_id_names)
    if id ~= nil then
        local value = as_int32(id.value)
        subtree:add(f.ctrl_id, tvb(id.offset, id.size), value)
        subtree:append_text(": " .. control_id_names[value])
    else
        valid = false
    end
    local stamp = message_field(fields, 2)
    if stamp ~= nil then
        local stamp_tree = subtree:add(tvb(stamp.offset, stamp.size), "Timestamp")
        local parts = parse_fields(tvb, stamp.offset, stamp.size) or {}
        local ms, us = varint_field(parts, 1), varint_field(parts, 2)
        if ms ~= nil then
            stamp_tree:add(f.ctrl_ts_ms, tvb(ms.offset, ms.size), as_int64(ms.value))
        else
            valid = false
        end
        if us ~= nil then stamp_tree:add(f.ctrl_ts_us, tvb(us.offset, us.size), as_int32(us.value)) end
    end
    local info = message_field(fields, 20)
    if info ~= nil then
        local info_tree = subtree:add(tvb(info.offset, info.size), "Version information")
        local parts = parse_fields(tvb, info.offset, info.size) or {}
        local major, minor = varint_field(parts, 1), varint_field(parts, 2)
        if major ~= nil then
            info_tree:add(f.ctrl_major, tvb(major.offset, major.size), as_int32(major.value))
        end
        if minor ~= nil then
            info_tree:add(f.ctrl_minor, tvb(minor.offset, minor.size), as_int32(minor.value))
        end
        if major == nil or minor == nil then valid = false end
    end
    if not valid then subtree:add_proto_expert_info(e.bad_control) end
    if id ~= nil then return control_id_names[as_int32(id.value)] end
    return nil
end

local typed_resource_fields = {
    cpu = function(text) return f.rm_cpu, tonumber(text) end,
    mem_total_kb = function(text)
        local number = tonumber(text)
        return f.rm_mem_total, number and UInt64(number)
    end,
    mem_available_kb = function(text)
        local number = tonumber(text)
        return f.rm_mem_available, number and UInt64(number)
    end,
}

-- "cpu=12.5 mem_total_kb=16303412 mem_available_kb=9876543": the text, then each pair.
local function add_resource_sample(tvb, offset, size, tree)
    local text = tvb(offset, size):string()
    local subtree = tree:add(f.rm_text, tvb(offset, size), text)
    for first, token, after in text:gmatch("()(%S+)()") do
        local range = tvb(offset + first - 1, after - first)
        local key, value = token:match("^([^=]*)=(.*)$")
        if key ~= nil then
            local pair = subtree:add(f.rm_pair, range, token)
            pair:add(f.rm_key, tvb(offset + first - 1, #key), key)
            pair:add(f.rm_value, tvb(offset + first + #key, #value), value)
            local typed = typed_resource_fields[key]
            if typed ~= nil then
                local field, number = typed(value)
                if number ~= nil then pair:add(field, range, number) end
            end
        end
    end
end

-- Decodes what the agent gives a meaning of its own; returns a short text for the info column.
local function add_payload(tvb, offset, size, type, tree, payload_field)
    if size <= 0 then return nil end
    tree:add(payload_field, tvb(offset, size))
    if type == TYPE_CONTROL then return add_control(tvb, offset, size, tree) end
    if type == TYPE_RESOURCE_MONITOR then add_resource_sample(tvb, offset, size, tree) end
    return nil
end

---------------------------------------------------------------------------------------------
-- Host connection

local function type_name(value)
    return message_type_names[value] or ("UNKNOWN_TYPE_" .. tostring(value))
end

-- The header's four required fields, or nil when the header does not parse.
local function parse_header(tvb, offset, size)
    if size == 0 then return nil end
    local fields = parse_fields(tvb, offset, size)
    if fields == nil then return nil end
    local header = {
        length = varint_field(fields, 1),
        type = enum_field(fields, 2, message_type_names),
        timestamp = varint_field(fields, 3),
        version = varint_field(fields, 4),
    }
    if header.length == nil or header.type == nil or header.timestamp == nil or
        header.version == nil then
        return nil
    end
    return header
end

-- One frame at `offset`; returns the bytes it takes, or -(bytes missing) when incomplete,
-- and the text for the info column.
local function dissect_frame(tvb, offset, tree)
    local available = tvb:len() - offset
    local header_size = tvb(offset, 1):uint()
    if available < 1 + header_size then return available - (1 + header_size) end
    local header = parse_header(tvb, offset + 1, header_size)
    if header == nil then
        local item = tree:add(ta, tvb(offset, 1 + header_size), "Unparsable header")
        item:add(f.length_byte, tvb(offset, 1))
        if header_size > 0 then item:add(f.malformed, tvb(offset + 1, header_size)) end
        item:add_proto_expert_info(e.bad_header)
        return 1 + header_size, "[bad header]"
    end
    local length = as_int32(header.length.value)
    local payload_size = math.max(length, 0)
    local frame_size = 1 + header_size + payload_size
    if available < frame_size then return available - frame_size end

    local type = as_int32(header.type.value)
    local version = as_uint32(header.version.value)
    local item = tree:add(ta, tvb(offset, frame_size))
    item:append_text(string.format(", %s, %d payload bytes", type_name(type), payload_size))
    item:add(f.length_byte, tvb(offset, 1))
    local header_tree = item:add(f.header, tvb(offset + 1, header_size))
    header_tree:add(f.length, tvb(header.length.offset, header.length.size), length)
    header_tree:add(f.type, tvb(header.type.offset, header.type.size), type)
    header_tree:add(f.timestamp, tvb(header.timestamp.offset, header.timestamp.size),
                    as_int64(header.timestamp.value))
    local version_item = header_tree:add(f.version,
                                         tvb(header.version.offset, header.version.size), version)
    if version ~= PROTOCOL_VERSION_TOKEN then version_item:add_proto_expert_info(e.version) end
    local detail = add_payload(tvb, offset + 1 + header_size, payload_size, type, item, f.payload)
    local summary = type_name(type)
    if detail ~= nil then summary = summary .. " (" .. detail .. ")" end
    return frame_size, summary
end

local function dissect_host(tvb, pinfo, tree)
    local host_port = ta.prefs.host_port
    local from_agent = pinfo.src_port == host_port
    pinfo.cols.protocol = "TA"
    local offset = 0
    local summaries = {}
    while offset < tvb:len() do
        local taken, summary = dissect_frame(tvb, offset, tree)
        if taken < 0 then
            -- The rest of this frame comes in later segments.
            pinfo.desegment_offset = offset
            pinfo.desegment_len = -taken
            break
        end
        summaries[#summaries + 1] = summary
        offset = offset + taken
    end
    if #summaries > 0 then
        local direction = from_agent and "agent -> host" or "host -> agent"
        pinfo.cols.info = direction .. ": " .. table.concat(summaries, ", ")
    end
    return tvb:len()
end

---------------------------------------------------------------------------------------------
-- Command and control

local function decimal_to_uint64(digits)
    local value = UInt64(0)
    for digit in digits:gmatch("%d") do value = value * 10 + tonumber(digit) end
    return value
end

-- Reads the header text as the agent does with
-- "length: %u type: %u timestamp: %lu versionToken: %u": a blank in the format stands for
-- any amount of white space; the values stop at the first literal that does not match.
local function scan_request_header(text)
    local literals = { "length:", "type:", "timestamp:", "versionToken:" }
    local values = {}
    local position = 1
    for index, literal in ipairs(literals) do
        local blanks = index == 1 and "" or "%s*"
        local _, literal_end = text:find("^" .. blanks .. literal, position)
        if literal_end == nil then break end
        local _, digits_end, digits = text:find("^%s*(%d+)", literal_end + 1)
        if digits_end == nil then break end
        values[index] = digits
        position = digits_end + 1
    end
    return values
end

-- One request at `offset`; returns the bytes it takes, -(bytes missing) when incomplete,
-- or nil when it does not parse, and the text for the info column.
local function dissect_request(tvb, offset, pinfo, tree)
    local available = tvb:len() - offset
    if available < 3 then return available - 3 end
    local prefix = tvb(offset, 3):string()
    local header_size = prefix:match("^%x%x%x$") and tonumber(prefix, 16) or 0
    if header_size == 0 then
        local item = tree:add(ta, tvb(offset, available), "Unparsable request")
        item:add_proto_expert_info(e.bad_request, "Request size prefix is not a nonzero hex number")
        return nil
    end
    if available < 3 + header_size + 1 then return available - (3 + header_size + 1) end
    local text = tvb(offset + 3, header_size):string()
    local values = scan_request_header(text)
    if values[1] == nil or values[2] == nil then
        local item = tree:add(ta, tvb(offset, available), "Unparsable request")
        item:add(f.cc_size, tvb(offset, 3), header_size)
        item:add(f.cc_header, tvb(offset + 3, header_size))
        item:add_proto_expert_info(e.bad_request)
        return nil
    end
    local length = tonumber(values[1])
    local type = tonumber(values[2])
    local request_size = 3 + header_size + 1 + length
    if available < request_size then return available - request_size end

    local item = tree:add(ta, tvb(offset, request_size), "Command-and-control request")
    item:append_text(string.format(", %s, %d payload bytes", type_name(type), length))
    item:add(f.cc_size, tvb(offset, 3), header_size)
    local header_tree = item:add(f.cc_header, tvb(offset + 3, header_size))
    local header_range = tvb(offset + 3, header_size)
    header_tree:add(f.cc_length, header_range, length)
    header_tree:add(f.cc_type, header_range, type)
    if values[3] ~= nil then header_tree:add(f.cc_timestamp, header_range, decimal_to_uint64(values[3])) end
    if values[4] ~= nil then header_tree:add(f.cc_version, header_range, tonumber(values[4])) end
    item:add(f.cc_separator, tvb(offset + 3 + header_size, 1))
    if request_size > MAX_CC_REQUEST_SIZE then item:add_proto_expert_info(e.long_request) end
    local detail = add_payload(tvb, offset + 4 + header_size, length, type, item, f.cc_payload)
    local summary = type_name(type)
    if detail ~= nil then summary = summary .. " (" .. detail .. ")" end
    return request_size, summary
end

local function dissect_command_control(tvb, pinfo, tree)
    pinfo.cols.protocol = "TA C&C"
    local offset = 0
    local summaries = {}
    while offset < tvb:len() do
        local taken, summary = dissect_request(tvb, offset, pinfo, tree)
        if taken == nil then
            summaries[#summaries + 1] = "[bad request]"
            break
        end
        if taken < 0 then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = -taken
            break
        end
        summaries[#summaries + 1] = summary
        offset = offset + taken
    end
    if #summaries > 0 then pinfo.cols.info = "request: " .. table.concat(summaries, ", ") end
    return tvb:len()
end

---------------------------------------------------------------------------------------------
-- Registration

function ta.dissector(tvb, pinfo, tree)
    local cc_port = ta.prefs.cc_port
    if pinfo.src_port == cc_port or pinfo.dst_port == cc_port then
        return dissect_command_control(tvb, pinfo, tree)
    end
    return dissect_host(tvb, pinfo, tree)
end

-- Plain connections by their TCP port. With the TLS preference (-o ta.tls:TRUE) the ports are
-- handed to the TLS dissector, and what it decrypts (given the key log, -o
-- tls.keylog_file:FILE) comes back here through the TLS port table.
local tcp_port_table = DissectorTable.get("tcp.port")
local tls_port_table = DissectorTable.get("tls.port")
local tls_dissector = Dissector.get("tls")
local registered = {}

local function register_ports()
    for _, entry in ipairs(registered) do entry[1]:remove(entry[2], entry[3]) end
    registered = {}
    for _, port in ipairs({ ta.prefs.host_port, ta.prefs.cc_port }) do
        if ta.prefs.tls then
            table.insert(registered, { tcp_port_table, port, tls_dissector })
            table.insert(registered, { tls_port_table, port, ta })
        else
            table.insert(registered, { tcp_port_table, port, ta })
        end
    end
    for _, entry in ipairs(registered) do entry[1]:add(entry[2], entry[3]) end
end

function ta.prefs_changed() register_ports() end

register_ports()
