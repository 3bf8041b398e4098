// The console front end.
