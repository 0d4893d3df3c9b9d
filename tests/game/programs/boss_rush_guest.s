; A stand-in for the game's script interpreter and the three set-up routines
; the boss rush calls. Reset sets A = $55, X = $0B (the command), Y = $1234,
; then calls the dispatch at $C2:0230 once and stores what it gets back:
; A in $0420, X in $0421/2, Y in $0423/4, S in $0425/6. The dispatch jumps to
; $C2:0234, which returns. Each routine records the A it was given and the
; return address on its stack (the three bytes above S), and the mode byte
; the third one sees.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C0499C
        sta $0400               ; the first routine: A, then its return address
        lda $01,s
        sta $0410
        lda $02,s
        sta $0411
        lda $03,s
        sta $0412
        rtl

        place $C08000
reset:
        guest_native_start
        stz $4200
        lda #$55
        ldx #$000B
        ldy #$1234
        jsl $C20230
        sta $0420
        stx $0421
        sty $0423
        rep #$20
        tsc
        sta $0425
        sep #$20
spin:   bra spin
nmi:    rti
        rom_vectors reset, nmi

        place $C20230
        bra dispatch_done       ; the dispatch (hooked); a command would run here
        nop
        nop
dispatch_done:                  ; $C2:0234
        rtl
        place $C2033A
        sta $0401
        rtl

        place $C4286F
        sta $0402
        lda $1031
        sta $0403
        rtl
