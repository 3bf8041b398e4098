// The duplex stream thread.
