-- Prints Velmorra as Ardour sees it on a new session's stereo track: its
-- latency, each control's name, range, default and kind with its scale
-- points, and for each preset the control values that loading it gives.
--
-- usage: ardour7-lua -- describe.lua DIR NAME RATE
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local v = dofile(here .. "velmorra.lua")

local dir, name, rate = arg[1], arg[2], math.tointeger(tonumber(arg[3]))
v.check(dir and name and rate, "usage: describe.lua DIR NAME RATE")
local symbols = { "level", "cabinet", "spread", "enabled", "drive", "oversampling" }

v.start_engine(rate)
do
  local session = create_session(dir, name, rate)
  v.check(session, "cannot create session " .. dir)
  local processor, plugin = v.add_velmorra(session)
  print(string.format("latency %d", processor:signal_latency()))

  for _, symbol in ipairs(symbols) do
    local port = v.parameter[symbol] + v.first_control_port
    local _, result = plugin:get_parameter_descriptor(port, ARDOUR.ParameterDescriptor())
    local d = result[2]
    local kind = d.toggled and "toggle" or d.enumeration and "enumeration" or d.integer_step and "integer" or
                 d.logarithmic and "logarithmic" or "linear"
    print(string.format("control %s|%s|%g|%g|%g|%s", symbol, d.label, d.lower, d.upper, d.normal, kind))
    local points = {}
    for label, value in pairs(ARDOUR.LuaAPI.desc_scale_points(d)) do
      points[#points + 1] = string.format("point %s|%g|%s", symbol, value, label)
    end
    table.sort(points)
    for _, line in ipairs(points) do print(line) end
  end

  local presets = {}
  for preset in plugin:get_info():get_presets(false):iter() do
    presets[#presets + 1] = preset.label
  end
  table.sort(presets)
  -- Each preset is loaded over two different settings and must give the same
  -- values from both.
  local function values()
    return string.format("%g|%g|%g|%g", v.get(processor, "level"), v.get(processor, "cabinet"),
      v.get(processor, "spread"), v.get(processor, "drive"))
  end
  for _, label in ipairs(presets) do
    local preset = plugin:preset_by_label(label)
    v.check(preset and preset.valid, "no preset " .. label)
    local loaded = {}
    for cabinet = 0, 1 do
      v.set(processor, "level", -20)
      v.set(processor, "cabinet", cabinet)
      v.set(processor, "spread", 0.5)
      v.set(processor, "drive", -20)
      v.check(plugin:load_preset(preset), "cannot load preset " .. label)
      loaded[cabinet] = values()
    end
    v.check(loaded[0] == loaded[1], string.format("preset %s gives %s or %s", label, loaded[0], loaded[1]))
    v.check(v.get(processor, "enabled") == 1, "loading preset " .. label .. " bypassed the plug-in")
    print(string.format("preset %s|%s", label, loaded[0]))
  end

  -- Ardour's bypass button drives the enabled port; the plug-in stays active.
  local insert = processor:to_insert()
  for _, on in ipairs({ false, true }) do
    insert:enable(on)
    v.check(insert:enabled() == on, "the insert did not follow enable(" .. tostring(on) .. ")")
    v.check(processor:active(), "Ardour deactivated the plug-in for enable(" .. tostring(on) .. ")")
    v.check(v.get(processor, "enabled") == (on and 1 or 0), "enable(" .. tostring(on) .. ") left the enabled port at " .. v.get(processor, "enabled"))
  end
  print("bypass through the enabled port")
end
v.close()
