// Test helpers that need the application live beside this file.
