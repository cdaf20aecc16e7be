// Sealing helpers live beside this file.
