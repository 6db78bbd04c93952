-- Creates a session with a stereo track through Velmorra, sets controls through
-- Ardour's parameter API and reads them back (or loads a preset: "preset
-- LABEL"), saves it and puts an input on the track.
--
-- usage: ardour7-lua -- make-session.lua DIR NAME RATE LEFT.wav RIGHT.wav [SYMBOL VALUE]...
-- LEFT.wav and RIGHT.wav are mono float files of equal length at RATE.
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local v = dofile(here .. "velmorra.lua")

local dir, name, rate, left, right = arg[1], arg[2], math.tointeger(tonumber(arg[3])), arg[4], arg[5]
v.check(dir and name and rate and left and right, "usage: make-session.lua DIR NAME RATE LEFT RIGHT [SYMBOL VALUE]...")
local controls = {}
for i = 6, #arg, 2 do
  controls[#controls + 1] = { symbol = arg[i], value = arg[i + 1] }
end

-- Frames of a WAV file: its data chunk's size over the block alignment.
local function wav_frames(path)
  local data = v.read_file(path)
  local align = string.unpack("<I2", data, 33)
  local pos = 13
  while pos + 8 <= #data do
    local id, size = string.unpack("<c4I4", data, pos)
    if id == "data" then return size // align end
    pos = pos + 8 + size + (size & 1)
  end
  v.fail(path .. ": no data chunk")
end

-- Ardour 7.3's Lua API cannot import audio without its GUI, so the input goes
-- on the track the way a recorded take would: the two mono files in the
-- session's audio folder, one source per file, a whole-file region over both
-- sources, a copy of it on the track's playlist at position 0, and the session
-- range over the region. The elements and attributes are those Ardour writes
-- for a take (fades switched off, so that the region plays its files exactly);
-- the new objects take ids from the session's id counter, which moves past them.
local function place_input(frames)
  local file = dir .. "/" .. name .. ".ardour"
  local xml = v.read_file(file)
  local audio = dir .. "/interchange/" .. name .. "/audiofiles/"
  v.write_file(audio .. "input-L.wav", v.read_file(left))
  v.write_file(audio .. "input-R.wav", v.read_file(right))

  local first_id = math.tointeger(tonumber(xml:match('<Session [^>]-id%-counter="(%d+)"')))
  v.check(first_id, "no id counter in " .. file)
  local source_l, source_r, whole, on_track = first_id, first_id + 1, first_id + 2, first_id + 3
  local length = string.format("a%d@a0", v.ticks(frames, rate))
  local function region(id, region_name, whole_file)
    return string.format(
      '<Region name="%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="%d" ' ..
      'whole-file="%d" import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" ' ..
      'hidden="0" position-locked="0" valid-transients="0" start="a0" length="%s" sync-position="a0" ' ..
      'ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" ' ..
      'contents="0" envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0" ' ..
      'fade-out-active="0" scale-amplitude="1" id="%d" type="audio" first-edit="nothing" ' ..
      'source-0="%d" source-1="%d" master-source-0="%d" master-source-1="%d" channels="2"/>',
      region_name, whole_file, whole_file, length, id, source_l, source_r, source_l, source_r)
  end
  local function source(id, file_name)
    return string.format('<Source name="%s" type="audio" flags="" id="%d" natural-position="a0" ' ..
                         'channel="0" origin="" gain="1"/>', file_name, id)
  end

  -- Replaces the first match; `replacement` is a string or a function of the captures.
  local function replace(pattern, replacement)
    local count
    local make = type(replacement) == "function" and replacement or function() return replacement end
    xml, count = xml:gsub(pattern, make, 1)
    v.check(count == 1, file .. ": no match for " .. pattern)
  end
  replace('id%-counter="%d+"', string.format('id-counter="%d"', first_id + 4))
  replace("<Sources/>", "<Sources>" .. source(source_l, "input-L.wav") .. source(source_r, "input-R.wav") .. "</Sources>")
  replace("<Regions/>", "<Regions>" .. region(whole, "input", 1) .. "</Regions>")
  replace("<Locations/>", string.format('<Locations><Location id="%d" name="session" start="a0" end="a%d" ' ..
                                        'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>',
                                        first_id + 4, v.ticks(frames, rate)))
  -- The track's (still empty) playlist.
  local playlist = '(<Playlist [^>]-name="' .. v.track_name .. '"[^>]-)/>'
  replace(playlist, function(open) return open .. ">" .. region(on_track, "input.1", 0) .. "</Playlist>" end)
  v.write_file(file, xml)
end

v.start_engine(rate)
do
  local session = create_session(dir, name, rate)
  v.check(session, "cannot create session " .. dir)
  local processor, plugin = v.add_velmorra(session)
  for _, c in ipairs(controls) do
    if c.symbol == "preset" then
      local preset = plugin:preset_by_label(c.value)
      v.check(preset and preset.valid, "Ardour does not find the preset " .. c.value)
      v.check(plugin:load_preset(preset), "cannot load preset " .. c.value)
    else
      v.set(processor, c.symbol, tonumber(c.value))
    end
  end
  v.save(session)
end
v.close()

local frames = wav_frames(left)
v.check(frames == wav_frames(right), "inputs of different length")
place_input(frames)
print(string.format("session %s: %d frames of input at %d Hz", name, frames, rate))
