// The instrument link: built in its own change.
