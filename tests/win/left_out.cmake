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
  # Open: the head and body deadlines answer nothing, or 400 for 408, under
  # Wine; not yet known whether Wine's cancel of a pending receive or our
  # transport's handling of it on Windows.
  Transport.TheHeadDeadlineCountsFromTheFirstByte
  Transport.ABodyThatTricklesIsCut
  # Open: three of the damaged pages are not refused under Wine.
  DbFileEncrypted.ACopyWithADamagedByteIsRefused
  # Open: "database is locked" under Wine.
  DbFileEncrypted.ACopyWhosePagesDoNotAddUpIsRefused
  # Open: passed in one run under Wine and failed in the next (a newer
  # file's snapshot did not refuse it).
  DbFileEncrypted.SnapshotOfEveryPageSize
)
