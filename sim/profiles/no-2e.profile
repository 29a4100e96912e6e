# Without NVM_BACKUP_RESTORE: no backup, no restore.
name = no-2e
firmware = 5.3
functions-remove = 0x2E
