# The unit tests left out of the run under Wine, each with its reason (the
# README's Windows section lists them too). A test of a Windows fact or of a
# Wine limit stays out for good; one marked "open" is a fault not yet found,
# to be fixed and taken back in.
set(ZLM_WINE_LEFT_OUT
  # Run by the test backup.drive, which maps a removable drive for them
  # (tests/win/mapped_drive.sh).
  MappedDrive.*
  # Windows: "?" cannot be in a file name (the case of a name SQLite's URI
  # must escape).
  DbTest.OddCharactersOpenTheRightFile
  # Passes under Wine, but copies and checks the database twice for each of
  # its pages, some 500 copies at about a second each there: ten minutes of
  # the two-core run. The fault it met under Wine ("database is locked" as
  # the check's readers began together) is met by
  # DbFileEncrypted.ACopyWhosePagesDoNotAddUpIsRefused, which runs.
  DbFileEncrypted.ACopyWithADamagedByteIsRefused
)
