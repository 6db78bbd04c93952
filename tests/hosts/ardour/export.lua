-- Loads a session, checks its Velmorra controls, optionally changes controls
-- while the transport is stopped, and exports the session range through the
-- master bus to a 32-bit float WAV file. One export per process: Ardour 7.3's
-- Lua session tool can crash when a process exports twice.
--
-- usage: ardour7-lua -- export.lua DIR NAME OUTPUT_DIR OUTPUT_NAME [ACTION]...
--   check SYMBOL VALUE      the loaded session's control reads VALUE
--   stopped SYMBOL VALUE    set the control after the engine has run with the
--                           transport stopped for a while (the silence gate closed)
--   automate SYMBOL SECONDS VALUE
--                           an automation step of the control at SECONDS of the
--                           session; the control plays its steps in the export
--   bypass                  Ardour's own bypass of the insert (its bypass
--                           button): it must go through the enabled port, the
--                           plug-in staying active
--   save                    save the session after the export
-- The export preset "float-wav.preset" must be in Ardour's export folder.
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local v = dofile(here .. "velmorra.lua")

local dir, name, output_dir, output_name = arg[1], arg[2], arg[3], arg[4]
v.check(dir and name and output_dir and output_name, "usage: export.lua DIR NAME OUTPUT_DIR OUTPUT_NAME ...")
local checks, changes, automation, bypass, save = {}, {}, {}, false, false
local i = 5
while i <= #arg do
  local action = arg[i]
  if action == "check" or action == "stopped" then
    local list = action == "check" and checks or changes
    list[#list + 1] = { symbol = arg[i + 1], value = tonumber(arg[i + 2]) }
    i = i + 3
  elseif action == "automate" then
    local symbol = arg[i + 1]
    automation[symbol] = automation[symbol] or {}
    table.insert(automation[symbol], { tonumber(arg[i + 2]), tonumber(arg[i + 3]) })
    i = i + 4
  elseif action == "bypass" or action == "save" then
    bypass = bypass or action == "bypass"
    save = save or action == "save"
    i = i + 1
  else
    v.fail("unknown action " .. tostring(action))
  end
end

-- The session's rate, from its file, for the engine.
local session_file = v.read_file(dir .. "/" .. name .. ".ardour")
local rate = math.tointeger(tonumber(session_file:match('<Session [^>]-sample%-rate="(%d+)"')))
v.start_engine(rate)
do
  local session = v.load(dir, name)
  local processor = v.insert(session)
  for _, c in ipairs(checks) do
    local value = v.get(processor, c.symbol)
    v.check(value == c.value, string.format("after loading, %s is %g, saved %g", c.symbol, value, c.value))
  end
  local playlist = session:route_by_name(v.track_name):to_track():playlist()
  v.check(playlist:region_list():size() == 1, "the input region is not on the track")

  -- Stopped, the track feeds the plug-in silence: within 0.1 s its silence gate
  -- closes. Then the change, then time for the next blocks to take it.
  v.wait(0.5)
  v.check(not session:transport_rolling(), "the transport is rolling")
  for _, c in ipairs(changes) do
    v.set(processor, c.symbol, c.value)
  end
  for symbol, points in pairs(automation) do
    v.automate(processor, symbol, points, rate)
  end
  if bypass then
    local insert = processor:to_insert()
    insert:enable(false)
    v.check(not insert:enabled(), "the insert is not bypassed")
    v.check(processor:active(), "Ardour deactivated the plug-in to bypass it")
    v.check(v.get(processor, "enabled") == 0, "Ardour's bypass did not set the enabled port to 0")
  end
  v.wait(0.1)

  local export = session:simple_export()
  -- The id of float-wav.preset.
  v.check(export:set_preset("6b2f0d4e-1c3a-4e8b-b7d5-0a9e8f4c2d17"), "no float WAV export preset")
  export:set_folder(output_dir)
  export:set_name(output_name)
  export:set_range(session:current_start_sample(), session:current_end_sample())
  v.check(export:check_outputs(), "the master bus has no outputs to export")
  v.check(export:run_export(), "the export failed")
  print(string.format("exported %s/%s.wav: frames %d to %d at %d Hz", output_dir, output_name,
                      session:current_start_sample(), session:current_end_sample(), rate))
  if save then
    v.save(session)
  end
end
v.close()
