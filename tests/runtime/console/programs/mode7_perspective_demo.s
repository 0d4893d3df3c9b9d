; A mode 7 floor in perspective, as games draw their roads and maps: HDMA
; channels 0 and 1 write M7A and M7D on every line from one table, the scale
; shrinking from the top of the screen to the bottom, and the NMI handler
; scrolls the plane by a pixel a frame while the main program waits in WAI.
; The plane's map is a pattern of 64 characters, their pixels pseudo-random,
; its 256 colours a ramp.
.p816
.smart
.include "tests/support/programs/start_up.inc"

FRAME = $0080                   ; byte: NMIs taken

.segment "CODE"
reset:
        native_reset
        lda #$07
        sta $2105               ; mode 7
        lda #$01
        sta $212C               ; BG1 on the main screen
        stz $211A               ; the plane repeats
        stz $2115               ; VRAM steps after the low byte: the map
        ldx #0
        stx $2116
        ldy #0                  ; map row
@row:   ldx #0                  ; map column
@col:   txa                     ; character (column ^ row) mod 64
        sta $00
        tya
        eor $00
        and #$3F
        sta $2118
        inx
        cpx #128
        bne @col
        iny
        cpy #128
        bne @row
        lda #$80
        sta $2115               ; then the high bytes: the characters' pixels
        ldx #0
        stx $2116
        rep #$20
        lda #$1234              ; a pseudo-random byte for each
@chr:   sta $00
        asl a
        asl a
        clc
        adc $00
        adc #$3619
        sep #$20
        sta $2119
        rep #$20
        inx
        cpx #$4000
        bne @chr
        sep #$20
        stz $2121               ; 256 colours
        lda #$02
        sta $4320
        lda #$22
        sta $4321
        ldx #palette
        stx $4322
        stz $4324
        ldx #512
        stx $4325
        lda #$04
        sta $420B
        stz $211C               ; M7B = M7C = 0
        stz $211C
        stz $211D
        stz $211D
        lda #$80                ; the centre at (128, 128)
        sta $211F
        stz $211F
        sta $2120
        stz $2120
        lda #$02                ; channels 0 and 1: a register written twice, a direct table
        sta $4300
        sta $4310
        lda #$1B
        sta $4301               ; M7A
        lda #$1E
        sta $4311               ; M7D
        ldx #scale_table
        stx $4302
        stx $4312
        stz $4304
        stz $4314
        lda #$03
        sta $420C
        stz FRAME
        lda #$0F
        sta $2100               ; screen on
        lda #$80
        sta $4200               ; NMI on
@wait:  wai
        bra @wait

nmi:    pha
        inc FRAME
        lda FRAME
        sta $210D               ; M7HOFS = frame
        stz $210D
        sta $210E               ; M7VOFS = frame
        stz $210E
        pla
        rti
other_vector:
        rti

.segment "RODATA"
palette:                        ; red rises with the index, green by a quarter as fast, blue falls
.repeat 256, i
        .word (i & 31) | (((i >> 2) & 31) << 5) | (((255 - i) >> 3) << 10)
.endrepeat
; M7A and M7D for lines 0-223, two bytes each, in two repeating entries of
; 112 lines: 48 * 256 / (line + 16), from 3.0 at the top to 0.2 at the bottom.
scale_table:
        .byte $80 | 112
.repeat 112, i
        .word 48 * 256 / (i + 16)
.endrepeat
        .byte $80 | 112
.repeat 112, i
        .word 48 * 256 / (i + 112 + 16)
.endrepeat
        .byte 0

.segment "HEADER"
        .byte "MODE7 PERSPECTIVE    "   ; 21 characters
        .byte $20, $00, $05, $00, $01, $33, $00
        .word $0000, $FFFF

native_vectors nmi, other_vector
