-- Helpers shared by the Ardour host test's scripts, loaded with dofile. Each
-- script runs in a process of its own under ardour7-lua, on the "None (Dummy)"
-- audio backend (no audio hardware), and fails by raising an error, which makes
-- ardour7-lua exit with a non-zero status.

local M = {}

M.track_name = "Guitar"

-- Ardour 7's timeline unit: superclock ticks, 282240000 per second. Session
-- files write audio-time positions and lengths as "a<ticks>".
local superclock_rate = 282240000

function M.ticks(frames, rate)
  return (frames * superclock_rate) // rate
end

function M.fail(message)
  error(message, 0)
end

function M.check(condition, message)
  if not condition then M.fail(message) end
end

-- Starts the engine on the dummy backend, which Ardour hides unless asked.
function M.start_engine(rate)
  ARDOUR.config():set_hide_dummy_backend(false)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  M.check(backend, "no dummy audio backend")
  backend:set_device_name("Silence")
  backend:set_sample_rate(rate)
  M.check(AudioEngine:start(false) == 0, "the audio engine did not start")
end

function M.load(dir, name)
  local session = load_session(dir, name)
  M.check(session, "cannot load session " .. dir .. "/" .. name)
  return session
end

-- The Velmorra insert on the track, and its plug-in.
function M.insert(session)
  local route = session:route_by_name(M.track_name)
  M.check(not route:isnil(), "no track " .. M.track_name)
  local processor = route:nth_plugin(0)
  M.check(not processor:isnil(), "no plug-in on the track")
  return processor, processor:to_insert():plugin(0)
end

-- Control parameters by symbol, numbered as Ardour counts a plug-in's
-- controls (0 = the first control port, port 4).
M.parameter = { level = 0, cabinet = 1, spread = 2, enabled = 3, drive = 4, oversampling = 5 }
M.first_control_port = 4

-- Adds a stereo track with Velmorra, found by its URI, as its first plug-in.
function M.add_velmorra(session)
  local tracks = session:new_audio_track(2, 2, nil, 1, M.track_name, -1, ARDOUR.TrackMode.Normal, true)
  M.check(tracks:size() == 1, "no stereo track")
  local plugin = ARDOUR.LuaAPI.new_plugin(session, os.getenv("VELMORRA_URI"), ARDOUR.PluginType.LV2, "")
  M.check(not plugin:isnil(), "Ardour does not find Velmorra")
  M.check(tracks:front():add_processor_by_index(plugin, 0, nil, true) == 0, "cannot insert Velmorra")
  return M.insert(session)
end

function M.get(processor, symbol)
  local value, ok = ARDOUR.LuaAPI.get_processor_param(processor, M.parameter[symbol], true)
  M.check(ok, "cannot read " .. symbol)
  return value
end

-- Sets a control and reads it back.
function M.set(processor, symbol, value)
  M.check(ARDOUR.LuaAPI.set_processor_param(processor, M.parameter[symbol], value),
          "Ardour refused " .. symbol .. " = " .. value)
  local read = M.get(processor, symbol)
  M.check(read == value, string.format("%s reads back as %g, set %g", symbol, read, value))
end

-- Automates a control with steps: each point {seconds, value} holds from its
-- time to the next point's; the control plays its automation from now on.
function M.automate(processor, symbol, points, rate)
  local port = M.parameter[symbol] + M.first_control_port
  local control = processor:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, port), false)
  M.check(not control:isnil(), "no automation for " .. symbol)
  local list = control:alist()
  list:clear_list()
  list:set_interpolation(Evoral.InterpolationStyle.Discrete)
  for _, point in ipairs(points) do
    list:add(Temporal.timepos_t(math.floor(point[1] * rate + 0.5)), point[2], false, true)
  end
  M.check(list:size() == #points, string.format("%s holds %d automation points, given %d", symbol, list:size(), #points))
  control:set_automation_state(ARDOUR.AutoState.Play)
end

-- Closes the session. References to its objects must be gone first: a track
-- that Lua still holds would be destroyed after the engine, when the
-- interpreter shuts down, and crash it. Scripts keep them in a do-block.
function M.close()
  collectgarbage()
  close_session()
end

function M.save(session)
  M.check(session:save_state("", false, false, false, false, false) == 0, "saving failed")
end

-- Lets the engine run for `seconds` while this thread waits.
function M.wait(seconds)
  ARDOUR.LuaAPI.usleep(math.floor(seconds * 1e6))
end

function M.read_file(path)
  local file = assert(io.open(path, "rb"))
  local text = file:read("a")
  file:close()
  return text
end

function M.write_file(path, text)
  local file = assert(io.open(path, "wb"))
  file:write(text)
  file:close()
end

return M
