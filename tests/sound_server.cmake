# A private PulseAudio server with null sinks for the tests that need real sound.
#
# A test that needs it is added with livefx_add_test(... SOUND), or, made with add_test, takes
#   FIXTURES_REQUIRED sound_server RESOURCE_LOCK sound_server ENVIRONMENT "${LIVEFX_SOUND_ENV}"
# and the labels sound and realtime. It then reaches the server through ALSA's "default" device
# and the pulse tools: play into sink "livefx_in" to feed what livefx records, record
# "livefx_out.monitor" to hear what it plays (scripts/sound-server.sh shows the pacat and parec
# command lines).
set(LIVEFX_SOUND_DIR "${CMAKE_BINARY_DIR}/sound-server")
set(LIVEFX_SOUND_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/sound-server.sh")
# A single entry, since gtest_discover_tests takes its properties as one flat list.
set(LIVEFX_SOUND_ENV "PULSE_SERVER=unix:${LIVEFX_SOUND_DIR}/native")

add_test(NAME sound_server_start
  COMMAND bash "${LIVEFX_SOUND_SCRIPT}" start "${LIVEFX_SOUND_DIR}")
set_tests_properties(sound_server_start PROPERTIES
  FIXTURES_SETUP sound_server RESOURCE_LOCK sound_server TIMEOUT 30)
add_test(NAME sound_server_stop
  COMMAND bash "${LIVEFX_SOUND_SCRIPT}" stop "${LIVEFX_SOUND_DIR}")
set_tests_properties(sound_server_stop PROPERTIES
  FIXTURES_CLEANUP sound_server RESOURCE_LOCK sound_server TIMEOUT 30)
livefx_label_tests(sound_server_start sound_server_stop LABELS sound realtime)
