# Installation rules (filled in with the man pages and example configurations).
