// Anchor for the tools library when no shared tool code exists yet.
