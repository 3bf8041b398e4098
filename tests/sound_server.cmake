# A private PulseAudio server with null sinks for the tests that need real sound.
