// Implemented with the Linux layer.
